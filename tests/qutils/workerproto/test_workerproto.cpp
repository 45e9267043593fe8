// The worker protocol: what one side encodes the other decodes exactly, paths as raw bytes, and a
// damaged stream is refused rather than half-read.
#include <gtest/gtest.h>

#include <string>

#include "qutils/workerproto.h"

using namespace qutils::worker;

namespace {

Request sample_request() {
    Request r;
    r.id = 0x0102030405060708ull;
    r.path = std::string("/data/\xd4\xa4\xcb\xe3.doc", 15);  // GBK bytes, not UTF-8
    r.path.push_back('\0');                                  // every byte value survives
    r.suffix = ".doc";
    r.out_dir = "/home/u/.lumadex/.temp";
    r.image_types = {".png", ".jpg"};
    r.text_types = {};
    r.has_keyword = true;
    r.keyword = "预算";
    return r;
}

// Splits a frame into its payload through the reader, fed one byte at a time.
std::string payload_of(const std::string& frame) {
    FrameReader reader;
    std::string payload;
    for (std::size_t i = 0; i < frame.size(); ++i) {
        EXPECT_FALSE(reader.next(payload));
        reader.feed(&frame[i], 1);
    }
    EXPECT_TRUE(reader.next(payload));
    EXPECT_FALSE(reader.next(payload));
    return payload;
}

}  // namespace

TEST(WorkerProto, RequestAndAnswerRoundTripByteExact) {
    const Request sent = sample_request();
    Request got;
    ASSERT_TRUE(decode(payload_of(encode(sent)), got));
    EXPECT_EQ(got.id, sent.id);
    EXPECT_EQ(got.path, sent.path);
    EXPECT_EQ(got.suffix, sent.suffix);
    EXPECT_EQ(got.out_dir, sent.out_dir);
    EXPECT_EQ(got.image_types, sent.image_types);
    EXPECT_TRUE(got.text_types.empty());
    EXPECT_TRUE(got.has_keyword);
    EXPECT_EQ(got.keyword, sent.keyword);

    Answer answer;
    answer.kind = AnswerKind::NeedsOffice;
    answer.id = 7;
    answer.message = "无法读取 xls 工作簿";
    Answer back;
    ASSERT_TRUE(decode(payload_of(encode(answer)), back));
    EXPECT_EQ(back.kind, AnswerKind::NeedsOffice);
    EXPECT_EQ(back.id, 7u);
    EXPECT_EQ(back.message, answer.message);
}

TEST(WorkerProto, DamagedPayloadsAreRefused) {
    const std::string request = encode(sample_request()).substr(4);
    Answer a;
    a.kind = AnswerKind::Text;
    a.text_file = "/t/.lumadex-tmp-1-2-3";
    const std::string answer = encode(a).substr(4);
    Request r;
    Answer back;
    // Every shortened payload and every payload with a byte too many.
    for (std::size_t n = 0; n < request.size(); ++n) {
        EXPECT_FALSE(decode(request.substr(0, n), r)) << n;
    }
    for (std::size_t n = 0; n < answer.size(); ++n) {
        EXPECT_FALSE(decode(answer.substr(0, n), back)) << n;
    }
    EXPECT_FALSE(decode(request + "x", r));
    EXPECT_FALSE(decode(answer + "x", back));
    // Unknown kinds, a flag that is neither 0 nor 1, a list count past the end.
    std::string bad = answer;
    bad[0] = 9;
    EXPECT_FALSE(decode(bad, back));
    bad = request;
    bad[0] = 3;
    EXPECT_FALSE(decode(bad, r));
    bad = answer;
    bad[1 + 8 + 4 + a.text_file.size()] = 2;
    EXPECT_FALSE(decode(bad, back));
    bad =
        std::string(1, 1) + std::string(8, '\0') + std::string(16, '\0') + std::string("\xff\xff\xff\x7f", 4);
    EXPECT_FALSE(decode(bad, r));
}

// A recognition request carries its own fields; a progress answer is an answer like the others.
TEST(WorkerProto, RecogniseRequestAndProgressRoundTrip) {
    Request sent = sample_request();
    sent.kind = RequestKind::Recognise;
    sent.suffix = ".pdf";
    sent.out_dir = "/home/u/.lumadex/.ocrtemp";
    sent.models_dir = "/opt/tessdata";
    const std::string payload = payload_of(encode(sent));
    Request got;
    ASSERT_TRUE(decode(payload, got));
    EXPECT_EQ(got.kind, RequestKind::Recognise);
    EXPECT_EQ(got.id, sent.id);
    EXPECT_EQ(got.path, sent.path);
    EXPECT_EQ(got.suffix, ".pdf");
    EXPECT_EQ(got.out_dir, sent.out_dir);
    EXPECT_EQ(got.models_dir, "/opt/tessdata");
    EXPECT_EQ(got.image_types, sent.image_types);
    EXPECT_FALSE(got.has_keyword);  // not part of this kind
    for (std::size_t n = 0; n < payload.size(); ++n) {
        EXPECT_FALSE(decode(payload.substr(0, n), got)) << n;
    }
    EXPECT_FALSE(decode(payload + "x", got));

    Answer progress;
    progress.kind = AnswerKind::Progress;
    progress.id = 42;
    Answer back;
    ASSERT_TRUE(decode(payload_of(encode(progress)), back));
    EXPECT_EQ(back.kind, AnswerKind::Progress);
    EXPECT_EQ(back.id, 42u);
}

TEST(WorkerProto, OversizedFrameBreaksTheStream) {
    FrameReader reader;
    const std::string huge("\x01\x00\x00\x01", 4);  // 16 MiB + 1
    reader.feed(huge.data(), huge.size());
    std::string payload;
    EXPECT_FALSE(reader.next(payload));
    EXPECT_TRUE(reader.broken());
    // Two frames arriving together come out one after the other.
    FrameReader two;
    const std::string both = encode(sample_request()) + encode(Answer{});
    two.feed(both.data(), both.size());
    Request r;
    Answer a;
    ASSERT_TRUE(two.next(payload));
    EXPECT_TRUE(decode(payload, r));
    ASSERT_TRUE(two.next(payload));
    EXPECT_TRUE(decode(payload, a));
}
