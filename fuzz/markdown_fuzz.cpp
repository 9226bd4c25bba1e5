// Notes from outside (the API takes 100,000 characters): any text gives a document. The input is
// read as UTF-8 and parsed; nothing may crash.

#include "markdown/parser.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    (void)markdown::MarkdownModel::parse(text);
    (void)markdown::readAlertMarker(text);
    return 0;
}
