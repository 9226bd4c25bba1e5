#include "platform/audio/real_transform.h"

#include "platform/audio/ffmpeg_support.h"

namespace platform::audio {

using namespace ffmpeg;  // NOLINT: local to this file

static_assert(sizeof(AVComplexDouble) == sizeof(std::complex<double>), "the spectrum is written in place of complex values");

struct RealTransform::State {
    struct Free {
        void operator()(AVTXContext* c) const { ff().av_tx_uninit(&c); }
    };
    std::unique_ptr<AVTXContext, Free> context;
    av_tx_fn transform = nullptr;
};

RealTransform::RealTransform(std::unique_ptr<State> state) : m_state(std::move(state)) {}
RealTransform::~RealTransform() = default;

Expected<std::unique_ptr<RealTransform>> RealTransform::create(int points) {
    if (auto loaded = load(); !loaded) return loaded.error();
    auto state = std::make_unique<State>();
    AVTXContext* c = nullptr;
    const double scale = 1.0;
    // It fails only without memory for its tables.
    if (ff().av_tx_init(&c, &state->transform, AV_TX_DOUBLE_RDFT, 0, points, &scale, 0) < 0 || !c)
        return fail(QStringLiteral("Für die Spektren der Sprechererkennung ist nicht genug Speicher frei."));
    state->context.reset(c);
    return std::unique_ptr<RealTransform>(new RealTransform(std::move(state)));
}

void RealTransform::run(double* input, std::complex<double>* spectrum) {
    m_state->transform(m_state->context.get(), spectrum, input, sizeof(double));
}

}  // namespace platform::audio
