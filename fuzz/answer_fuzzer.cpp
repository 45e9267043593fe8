// A worker's answers as the engine reads them: any bytes cut into frames, each payload decoded as an
// answer (and as a request, which the worker decodes the same way). A decoded message must encode back
// to the same payload, and a frame announced past kMaxFrame must stop the stream.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "qutils/workerproto.h"

namespace {

namespace proto = qutils::worker;

void check(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const char* bytes = reinterpret_cast<const char*>(data);
    // The first byte splits the stream into two reads, as a pipe may deliver it.
    const std::size_t cut = size == 0 ? 0 : data[0] % (size + 1);
    proto::FrameReader reader;
    reader.feed(bytes, cut);
    std::string payload;
    bool fed_rest = false;
    for (;;) {
        if (!reader.next(payload)) {
            if (fed_rest || reader.broken()) {
                break;
            }
            reader.feed(bytes + cut, size - cut);
            fed_rest = true;
            continue;
        }
        check(payload.size() <= proto::kMaxFrame);
        proto::Answer answer;
        if (proto::decode(payload, answer)) {
            // A frame is the 4-byte length and the payload itself.
            check(std::string_view(proto::encode(answer)).substr(4) == payload);
            check(proto::clip_message(answer.message).size() <= proto::kMessageLimit);
        }
        proto::Request request;
        if (proto::decode(payload, request)) {
            check(std::string_view(proto::encode(request)).substr(4) == payload);
        }
    }
    return 0;
}
