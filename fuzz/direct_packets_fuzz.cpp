// Bodies of the direct channel's routes from the local network: every packet type is decoded
// from the same bytes, and a request packet that decodes goes on as the channel takes it (its
// message id parsed, its ciphertext decoded from base64url and opened). Nothing may crash, and a
// packet that decodes must encode again. An upload chunk read with its ciphertext cut out of the
// text must read as the whole text's decoding does, or carry a ciphertext that is no base64url.

#include "platform/coding.h"
#include "platform/crypto.h"
#include "platform/uuid.h"
#include "server/direct/packets.h"

#include <cstdint>
#include <cstdlib>

namespace {

template <typename T>
void roundTrip(const QByteArray& bytes) {
    const auto packet = coding::decodeBytes<T>(bytes);
    if (packet && !coding::encodeBytes(*packet)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace server::direct;
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    roundTrip<ClaimPacket>(bytes);
    roundTrip<RequestPacket>(bytes);
    roundTrip<UploadChunkPacket>(bytes);
    roundTrip<AttachmentChunkPacket>(bytes);
    roundTrip<DirectLocalPairingClaim>(bytes);
    roundTrip<DirectPairingBootstrap>(bytes);

    const auto whole = coding::decodeBytes<UploadChunkPacket>(bytes);
    const auto read = readUploadChunkPacket(bytes);
    if (whole && !read) std::abort();
    if (read) {
        const bool usable = platform::crypto::fromBase64url(read->ciphertext()).has_value();
        if (!whole && usable) std::abort();
        if (whole && (whole->sessionID != read->packet.sessionID || whole->uploadID != read->packet.uploadID ||
                      whole->index != read->packet.index || !read->packet.ciphertext.isEmpty())) {
            std::abort();
        }
        if (whole && usable && whole->ciphertext.toLatin1() != read->ciphertext()) std::abort();
    }

    const auto request = coding::decodeBytes<RequestPacket>(bytes);
    if (!request) return 0;
    const auto messageID = platform::uuid::parse(request->messageID);
    if (!messageID) return 0;
    const auto box = platform::crypto::fromBase64url(request->ciphertext);
    if (!box) return 0;
    static const QByteArray key(32, '\x42');
    const QByteArray associated = request->sessionID.toUtf8() + ":rpc:request:" + lowerUUID(*messageID).toLatin1();
    (void)platform::crypto::open(key, *box, associated);
    return 0;
}
