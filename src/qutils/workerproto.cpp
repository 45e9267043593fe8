/*
 * Turns requests and answers into length-prefixed byte frames and back. The encode overloads build
 * a payload with the put_ helpers and wrap it with frame. On the receiving side FrameReader::feed
 * collects stream bytes, next is called until it returns false, and each payload goes to decode.
 * There a Fields cursor reads the values in sequence, so a field added or moved in encode must be
 * added or moved in its decode too.
 */
#include "qutils/workerproto.h"

#include <cstring>

namespace qutils::worker {

namespace {

// Shifting instead of copying memory makes the byte order the same on every host: 300 becomes 2c
// 01 00 00.
void put_u32(std::string& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
    }
}

void put_u64(std::string& out, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) {
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
    }
}

void put_text(std::string& out, const std::string& text) {
    put_u32(out, static_cast<std::uint32_t>(text.size()));
    out += text;
}

void put_list(std::string& out, const std::vector<std::string>& list) {
    put_u32(out, static_cast<std::uint32_t>(list.size()));
    for (const std::string& text : list) {
        put_text(out, text);
    }
}

// The length counts the payload alone, not its own 4 bytes: a 5-byte payload gives a 9-byte frame
// that starts 05 00 00 00.
std::string frame(const std::string& payload) {
    std::string out;
    out.reserve(4 + payload.size());
    put_u32(out, static_cast<std::uint32_t>(payload.size()));
    return out + payload;
}

// Reads fields off a payload; any read past the end marks it failed, and later reads give nothing.
class Fields {
  public:
    explicit Fields(std::string_view data) : data_(data) {}

    std::uint64_t number(int bytes) {
        // The subtraction cannot wrap, because at_ advances only after a check that the bytes are
        // there.
        if (!ok_ || data_.size() - at_ < static_cast<std::size_t>(bytes)) {
            ok_ = false;
            return 0;
        }
        std::uint64_t value = 0;
        for (int i = 0; i < bytes; ++i) {
            // Going through unsigned char keeps a byte such as 0x80 from being sign-extended into
            // the higher bits.
            value |= static_cast<std::uint64_t>(static_cast<unsigned char>(data_[at_ + i])) << (8 * i);
        }
        at_ += static_cast<std::size_t>(bytes);
        return value;
    }
    bool flag() {
        const std::uint64_t value = number(1);
        if (value > 1) {
            ok_ = false;
        }
        return value == 1;
    }
    std::string text() {
        const std::uint64_t size = number(4);
        // The length is compared with what is left before anything is copied, so a huge claimed
        // length allocates nothing.
        if (!ok_ || data_.size() - at_ < size) {
            ok_ = false;
            return std::string();
        }
        std::string out(data_.substr(at_, static_cast<std::size_t>(size)));
        at_ += static_cast<std::size_t>(size);
        return out;
    }
    std::vector<std::string> list() {
        const std::uint64_t count = number(4);
        std::vector<std::string> out;
        // Each text takes at least its 4-byte length: a count beyond that is a lie.
        if (!ok_ || count > (data_.size() - at_) / 4) {
            ok_ = false;
            return out;
        }
        // With 12 bytes left, a count of 3 gets this far and 4 does not. A text that fails inside
        // the loop ends it, and complete then rejects the whole payload.
        for (std::uint64_t i = 0; i < count && ok_; ++i) {
            out.push_back(text());
        }
        return out;
    }
    // All fields were there and nothing is left over.
    bool complete() const { return ok_ && at_ == data_.size(); }

  private:
    std::string_view data_;
    std::size_t at_ = 0;
    bool ok_ = true;
};

}  // namespace

std::string clip_message(std::string message) {
    if (message.size() <= kMessageLimit) {
        return message;
    }
    std::size_t end = kMessageLimit;
    // message[end] is the first byte to be dropped. If it is a continuation byte, the cut would
    // split a character, so end moves back to the lead byte, which is dropped too: a three-byte
    // character starting at 65535 is cut there, not at 65536.
    while (end > 0 && (static_cast<unsigned char>(message[end]) & 0xc0) == 0x80) {
        --end;
    }
    message.resize(end);
    return message;
}

std::string encode(const Request& request) {
    std::string payload;
    payload.push_back(static_cast<char>(request.kind));
    put_u64(payload, request.id);
    // The kind decides the layout, so fields that Recognise leaves out keep their defaults in the
    // decoded request.
    if (request.kind == RequestKind::Recognise) {
        put_text(payload, request.path);
        put_text(payload, request.suffix);
        put_text(payload, request.out_dir);
        put_text(payload, request.models_dir);
        put_list(payload, request.image_types);
        return frame(payload);
    }
    put_text(payload, request.path);
    put_text(payload, request.suffix);
    put_text(payload, request.out_dir);
    put_text(payload, request.antiword_path);
    put_list(payload, request.image_types);
    put_list(payload, request.text_types);
    // The keyword follows even when the flag is 0, because decode reads both unconditionally.
    payload.push_back(request.has_keyword ? 1 : 0);
    put_text(payload, request.keyword);
    return frame(payload);
}

std::string encode(const Answer& answer) {
    std::string payload;
    payload.push_back(static_cast<char>(answer.kind));
    put_u64(payload, answer.id);
    put_text(payload, answer.text_file);
    payload.push_back(answer.found ? 1 : 0);
    put_text(payload, answer.message);
    return frame(payload);
}

bool decode(std::string_view payload, Request& request) {
    Fields fields(payload);
    const auto kind = fields.number(1);
    // An empty payload ends here as well: number then gives 0, which is no kind.
    if (kind != static_cast<std::uint64_t>(RequestKind::Extract) &&
        kind != static_cast<std::uint64_t>(RequestKind::Recognise)) {
        return false;
    }
    // Filled separately and moved out at the end, so the caller's request is unchanged when
    // decoding fails.
    Request out;
    out.kind = static_cast<RequestKind>(kind);
    out.id = fields.number(8);
    if (out.kind == RequestKind::Recognise) {
        out.path = fields.text();
        out.suffix = fields.text();
        out.out_dir = fields.text();
        out.models_dir = fields.text();
        out.image_types = fields.list();
        if (!fields.complete()) {
            return false;
        }
        request = std::move(out);
        return true;
    }
    out.path = fields.text();
    out.suffix = fields.text();
    out.out_dir = fields.text();
    out.antiword_path = fields.text();
    out.image_types = fields.list();
    out.text_types = fields.list();
    out.has_keyword = fields.flag();
    out.keyword = fields.text();
    if (!fields.complete()) {
        return false;
    }
    request = std::move(out);
    return true;
}

bool decode(std::string_view payload, Answer& answer) {
    Fields fields(payload);
    const auto kind = fields.number(1);
    // The range test relies on the answer kinds being numbered without gaps.
    if (kind < static_cast<std::uint64_t>(AnswerKind::Text) ||
        kind > static_cast<std::uint64_t>(AnswerKind::Progress)) {
        return false;
    }
    Answer out;
    out.kind = static_cast<AnswerKind>(kind);
    out.id = fields.number(8);
    out.text_file = fields.text();
    out.found = fields.flag();
    out.message = fields.text();
    if (!fields.complete()) {
        return false;
    }
    answer = std::move(out);
    return true;
}

void FrameReader::feed(const char* data, std::size_t size) {
    // Consumed bytes are dropped here, since next only advances start_. A partly read buffer is
    // shifted once over 1 MiB and more than half of it is consumed, so fewer bytes move than are
    // freed: 3 MiB consumed of 5 moves 2.
    if (start_ > 0 && start_ == buffer_.size()) {
        buffer_.clear();
        start_ = 0;
    } else if (start_ > (1u << 20) && start_ * 2 > buffer_.size()) {
        buffer_.erase(0, start_);
        start_ = 0;
    }
    buffer_.append(data, size);
}

bool FrameReader::next(std::string& payload) {
    if (broken_ || buffer_.size() - start_ < 4) {
        return false;
    }
    std::uint32_t size = 0;
    for (int i = 0; i < 4; ++i) {
        size |= static_cast<std::uint32_t>(static_cast<unsigned char>(buffer_[start_ + i])) << (8 * i);
    }
    // Tested before waiting for the payload. broken_ is never reset, so later calls also return
    // false.
    if (size > kMaxFrame) {
        broken_ = true;
        return false;
    }
    // start_ still points at the length, so the next call reads it again once more bytes have been
    // fed.
    if (buffer_.size() - start_ - 4 < size) {
        return false;
    }
    payload.assign(buffer_, start_ + 4, size);
    start_ += 4 + size;
    return true;
}

}  // namespace qutils::worker
