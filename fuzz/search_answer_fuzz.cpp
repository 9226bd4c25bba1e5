// Answers of the address search service: any bytes are read without a crash, and every place
// accepted has a coordinate on the earth.

#include "ui/places/search_answer.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const auto places = ui::places::parseSearchAnswer(bytes);
    if (!places) return 0;
    for (const ui::places::FoundPlace& place : *places) {
        const auto& c = place.placemark.coordinate;
        if (!(std::abs(c.latitude) <= 90) || !(std::abs(c.longitude) <= 180)) std::abort();
        if (place.name && place.name->isEmpty()) std::abort();
    }
    return 0;
}
