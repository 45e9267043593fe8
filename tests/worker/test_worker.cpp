// The extraction worker as a program: the library text it hands over is the text reading in process
// gives, written the same way; failures are answers and the worker serves on; memory, the file system
// and the request stream are held to their limits.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <linux/landlock.h>

#include <cstdlib>
#include <fstream>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "platform/syserror.h"
#include "qutils/extract.h"
#include "qutils/ocr/ocr.h"
#include "qutils/subprocess.h"
#include "qutils/textcache.h"
#include "qutils/workerproto.h"
#include "worker_process.h"

namespace {

using qutils::worker::Answer;
using qutils::worker::AnswerKind;
using qutils::worker::Request;
using qutils::worker::RequestKind;

const std::string kFixtures = LUMADEX_FIXTURES;

std::string make_temp_dir() {
    std::string templ = ::testing::TempDir() + "worker-XXXXXX";
    if (::mkdtemp(templ.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    return templ;
}

std::vector<std::string> list_dir(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") {
                names.push_back(name);
            }
        }
        ::closedir(d);
    }
    return names;
}

std::string read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void copy_file(const std::string& from, const std::string& to) {
    std::ofstream(to, std::ios::binary) << read_bytes(from);
}

Request make_request(std::uint64_t id, const std::string& path, const std::string& suffix,
                     const std::string& out_dir) {
    Request request;
    request.id = id;
    request.path = path;
    request.suffix = suffix;
    request.out_dir = out_dir;
    return request;
}

std::vector<std::string> serve_args(const std::string& writable, int memory_mb = 2048,
                                    const std::vector<std::string>& readable = {}) {
    std::vector<std::string> args{"--serve", "--memory-limit-mb", std::to_string(memory_mb), "--writable",
                                  writable};
    for (const std::string& path : readable) {
        args.insert(args.end(), {"--readable", path});
    }
    return args;
}

const char* kind_name(AnswerKind kind) {
    switch (kind) {
        case AnswerKind::Text:
            return "Text";
        case AnswerKind::Failed:
            return "Failed";
        case AnswerKind::NeedsOffice:
            return "NeedsOffice";
        case AnswerKind::OutOfMemory:
            return "OutOfMemory";
        case AnswerKind::Progress:
            return "Progress";
    }
    return "?";
}

bool landlock_offered() {
    return ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION) >= 1;
}

}  // namespace

// One worker serves a run of documents of several kinds, each twice (a keyword it holds, one it does
// not); every text file holds exactly the bytes that the in-process reading writes. The .doc goes
// through antiword, which must work inside the sandbox.
TEST(Worker, TextMatchesReadingInProcess) {
    struct Doc {
        std::string path;
        std::string suffix;
    };
    const std::vector<Doc> docs = {
        {kFixtures + "/office/structure.docx", ".docx"}, {kFixtures + "/extract/crlf.txt", ".txt"},
        {kFixtures + "/extract/gbk_long.txt", ".txt"},   {kFixtures + "/media/chinese.pdf", ".pdf"},
        {kFixtures + "/office/cells.xlsx", ".xlsx"},     {kFixtures + "/office/rejoin.doc", ".doc"},
    };
    const std::string antiword = qutils::find_in_path("antiword");
    ASSERT_FALSE(antiword.empty()) << "antiword is part of the run dependencies";
    const std::string out_dir = make_temp_dir();
    const std::string expected_dir = make_temp_dir();
    // Reading confined to the fixtures: the libraries and antiword find what they need all the same.
    WorkerProcess worker(serve_args(out_dir, 2048, {kFixtures}));

    std::uint64_t id = 100;
    for (const Doc& doc : docs) {
        SCOPED_TRACE(doc.path);
        std::string text = qutils::get_text({}, {}, doc.suffix, doc.path, "0123", expected_dir, antiword, 5);
        qutils::textcache::fold_line_ends(text);
        ASSERT_GT(text.size(), 8u);
        const std::string expected = read_bytes(qutils::textcache::write_temporary(expected_dir, text));
        for (const bool holds : {true, false}) {
            Request request = make_request(++id, doc.path, doc.suffix, out_dir);
            request.antiword_path = antiword;
            request.has_keyword = true;
            // A piece from the middle, cut anywhere: the test is on bytes.
            request.keyword = holds ? text.substr(text.size() / 2, 5) : std::string("\xe2\x98\x83 nowhere");
            ASSERT_TRUE(worker.send(request));
            const std::optional<Answer> answer = worker.receive();
            ASSERT_TRUE(answer) << "garbled: " << worker.garbled();
            ASSERT_EQ(answer->kind, AnswerKind::Text) << kind_name(answer->kind) << ": " << answer->message;
            EXPECT_EQ(answer->id, id);
            EXPECT_EQ(answer->found, holds);
            EXPECT_EQ(answer->text_file.rfind(out_dir + "/", 0), 0u) << answer->text_file;
            EXPECT_TRUE(qutils::textcache::is_temporary_name(answer->text_file.substr(out_dir.size() + 1)));
            EXPECT_EQ(read_bytes(answer->text_file), expected);
        }
    }
    EXPECT_EQ(worker.rest(), "");
    EXPECT_EQ(worker.wait(), 0);
    EXPECT_EQ(list_dir(out_dir).size(), 2 * docs.size());
}

// A document that cannot be read is an answer, not the end of the worker, and leaves nothing behind.
TEST(Worker, FailuresAreAnswersAndTheWorkerServesOn) {
    const std::string missing = kFixtures + "/extract/no-such-file.docx";
    struct Case {
        std::string path;
        std::string suffix;
        std::vector<AnswerKind> kinds;  // any of these
        std::string message;            // the message starts so; empty: any
    };
    const std::vector<Case> cases = {
        {kFixtures + "/xls/damaged-notole.xls", ".xls", {AnswerKind::Failed, AnswerKind::NeedsOffice}, ""},
        {kFixtures + "/xls/damaged-truncated.xls", ".xls", {AnswerKind::Failed, AnswerKind::NeedsOffice}, ""},
        // .ppt has no library reader: whatever the file holds, the office way reads it.
        {kFixtures + "/office/rejoin.doc", ".ppt", {AnswerKind::NeedsOffice}, ""},
        // .doc without antiword
        {kFixtures + "/office/rejoin.doc", ".doc", {AnswerKind::NeedsOffice}, ""},
        {kFixtures + "/media/notpdf.pdf", ".pdf", {AnswerKind::Failed}, ""},
        {kFixtures + "/media/bomb.pptx", ".pptx", {AnswerKind::Failed, AnswerKind::NeedsOffice}, ""},
        {kFixtures + "/extract/crlf.txt", ".zzz", {AnswerKind::Failed}, "没有可处理 .zzz 文件的转换器："},
        // A missing document is beyond the office way as well.
        {missing, ".docx", {AnswerKind::Failed}, "无法打开文件（没有那个文件或目录）：" + missing},
        {kFixtures + "/extract/gone.txt",
         ".txt",
         {AnswerKind::Failed},
         "无法打开文件（没有那个文件或目录）："},
    };
    const std::string out_dir = make_temp_dir();
    // A named pipe with no writer would hold a reader forever: only regular files are read.
    const std::string fifo = make_temp_dir() + "/pipe.txt";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::vector<Case> all = cases;
    all.push_back({fifo, ".txt", {AnswerKind::Failed}, "无法打开文件（不是普通文件）：" + fifo});
    all.push_back({"/dev/zero", ".txt", {AnswerKind::Failed}, "无法打开文件（不是普通文件）：/dev/zero"});
    WorkerProcess worker(serve_args(out_dir));
    std::uint64_t id = 0;
    for (const Case& c : all) {
        SCOPED_TRACE(c.path + " as " + c.suffix);
        ASSERT_TRUE(worker.send(make_request(++id, c.path, c.suffix, out_dir)));
        const std::optional<Answer> answer = worker.receive(20000);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->id, id);
        EXPECT_NE(std::find(c.kinds.begin(), c.kinds.end(), answer->kind), c.kinds.end())
            << kind_name(answer->kind) << ": " << answer->message;
        EXPECT_EQ(answer->message.rfind(c.message, 0), 0u) << answer->message;
        EXPECT_TRUE(answer->text_file.empty());
    }
    EXPECT_TRUE(list_dir(out_dir).empty());

    ASSERT_TRUE(worker.send(make_request(++id, kFixtures + "/extract/crlf.txt", ".txt", out_dir)));
    const std::optional<Answer> last = worker.receive();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->kind, AnswerKind::Text) << last->message;
    EXPECT_EQ(worker.wait(), 0);
}

// Writing is confined to the --writable folders: not even next to the document, which stays untouched.
TEST(Worker, WritesOnlyBelowWritableFolders) {
    if (!landlock_offered()) {
        GTEST_SKIP() << "this kernel has no Landlock";
    }
    const std::string writable = make_temp_dir();
    const std::string elsewhere = make_temp_dir();
    const std::string doc = elsewhere + "/note.txt";
    copy_file(kFixtures + "/extract/crlf.txt", doc);
    const std::string before = read_bytes(doc);
    WorkerProcess worker(serve_args(writable));

    ASSERT_TRUE(worker.send(make_request(1, doc, ".txt", elsewhere)));
    std::optional<Answer> answer = worker.receive();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->kind, AnswerKind::Failed);
    EXPECT_EQ(answer->message.rfind("无法创建临时文件（", 0), 0u) << answer->message;
    EXPECT_EQ(list_dir(elsewhere), std::vector<std::string>{"note.txt"});
    EXPECT_EQ(read_bytes(doc), before);

    ASSERT_TRUE(worker.send(make_request(2, doc, ".txt", writable)));
    answer = worker.receive();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->kind, AnswerKind::Text) << answer->message;
    EXPECT_EQ(worker.wait(), 0);
}

// Reading is confined to the --readable paths (and what the system's libraries need): a document
// elsewhere, or a file only root may read, is refused by the reader with the system's permission
// failure, as an answer, root included; what is inside is read.
TEST(Worker, ReadsOnlyBelowReadableFolders) {
    if (!landlock_offered()) {
        GTEST_SKIP() << "this kernel has no Landlock: reads cannot be confined here, so the refusal is "
                        "not tested";
    }
    const std::string out_dir = make_temp_dir();
    const std::string searched = make_temp_dir();
    const std::string elsewhere = make_temp_dir();
    copy_file(kFixtures + "/extract/crlf.txt", searched + "/in.txt");
    copy_file(kFixtures + "/extract/crlf.txt", elsewhere + "/secret.txt");
    ASSERT_EQ(::symlink((elsewhere + "/secret.txt").c_str(), (searched + "/link.txt").c_str()), 0);
    WorkerProcess worker(serve_args(out_dir, 2048, {searched}));
    const std::string refused = "无法打开文件（" + platform::error_text(EACCES) + "）：";
    struct Case {
        std::string path;
        AnswerKind kind;
        std::string message;
    };
    std::vector<Case> cases = {{searched + "/in.txt", AnswerKind::Text, ""},
                               {elsewhere + "/secret.txt", AnswerKind::Failed, refused},
                               // A link in a searched folder does not lead out of it.
                               {searched + "/link.txt", AnswerKind::Failed, refused}};
    if (::access("/etc/shadow", R_OK) == 0) {
        cases.push_back({"/etc/shadow", AnswerKind::Failed, refused});  // readable here as root
    }
    std::uint64_t id = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        ASSERT_TRUE(worker.send(make_request(++id, c.path, ".txt", out_dir)));
        const std::optional<Answer> answer = worker.receive(20000);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->kind, c.kind) << kind_name(answer->kind) << ": " << answer->message;
        EXPECT_EQ(answer->message, c.message.empty() ? std::string() : c.message + c.path);
    }
    EXPECT_EQ(worker.wait(), 0);
}

// A legitimate document whose text is more than the memory limit allows: the worker answers
// OutOfMemory for that request, with the limit in the message, ends, and leaves no temporary behind.
TEST(Worker, OutOfMemoryIsAnsweredThenTheWorkerEnds) {
    const std::string out_dir = make_temp_dir();
    WorkerProcess worker(serve_args(out_dir, 256));
    Request first = make_request(41, kFixtures + "/extract/crlf.txt", ".txt", out_dir);
    ASSERT_TRUE(worker.send(first));
    ASSERT_TRUE(worker.send(make_request(42, kFixtures + "/worker/large-text.docx", ".docx", out_dir)));
    std::optional<Answer> answer = worker.receive();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->kind, AnswerKind::Text);
    answer = worker.receive();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->kind, AnswerKind::OutOfMemory) << kind_name(answer->kind) << ": " << answer->message;
    EXPECT_EQ(answer->id, 42u);
    EXPECT_EQ(answer->message, "内存超过上限（256 MB）");
    EXPECT_EQ(worker.rest(), "");
    EXPECT_EQ(worker.wait(), 4);
    EXPECT_EQ(list_dir(out_dir).size(), 1u);
}

// Recognition in the sandbox: the entry is written as a temporary in the .ocrtemp folder given as
// writable, byte for byte what recognising in this process and writing the entry gives; the models
// folder comes with the request (the sandbox drops TESSDATA_PREFIX). Progress answers, if any, carry
// the request's id and come before its answer.
TEST(Worker, RecognitionWritesTheEntryAsATemporaryInItsFolder) {
    const std::string data = make_temp_dir();
    const std::string cache = data + "/.temp";
    const std::string entries = data + "/.ocrtemp";
    ASSERT_EQ(::mkdir(cache.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(entries.c_str(), 0700), 0);
    WorkerProcess worker({"--serve", "--memory-limit-mb", "2048", "--writable", cache, "--writable", entries,
                          "--readable", kFixtures + "/ocr", "--readable", qutils::ocr::models_dir()});
    const struct {
        const char* name;
        const char* suffix;
    } docs[] = {{"text.png", ".png"}, {"two-pages.tiff", ".tiff"}, {"truncated.png", ".png"}};
    std::uint64_t id = 100;
    for (const auto& doc : docs) {
        const std::string path = kFixtures + "/ocr/" + doc.name;
        Request request = make_request(++id, path, doc.suffix, entries);
        request.kind = RequestKind::Recognise;
        request.models_dir = qutils::ocr::models_dir();
        ASSERT_TRUE(worker.send(request));
        std::optional<Answer> answer;
        for (;;) {
            answer = worker.receive(300000);
            ASSERT_TRUE(answer) << doc.name;
            if (answer->kind != AnswerKind::Progress) {
                break;
            }
            EXPECT_EQ(answer->id, id);
        }
        EXPECT_EQ(answer->id, id);
        ASSERT_EQ(answer->kind, AnswerKind::Text) << doc.name << ": " << answer->message;
        EXPECT_EQ(answer->text_file.rfind(entries + "/", 0), 0u) << answer->text_file;
        const std::string expected_file = make_temp_dir() + "/entry";
        qutils::textcache::write_atomically(expected_file,
                                            qutils::ocr::recognise_document(path, doc.suffix, {}));
        EXPECT_EQ(read_bytes(answer->text_file), read_bytes(expected_file)) << doc.name;
    }
    EXPECT_EQ(list_dir(entries).size(), std::size(docs));
    worker.close_input();
    EXPECT_EQ(worker.wait(), 0);
}

// A request stream that is not the protocol ends the worker with status 3, before it writes a byte;
// a stream that simply ends between frames is the normal end.
TEST(Worker, BrokenRequestStreamEndsTheWorker) {
    const std::string out_dir = make_temp_dir();
    const std::string good =
        qutils::worker::encode(make_request(1, kFixtures + "/extract/crlf.txt", ".txt", out_dir));
    auto frame = [](const std::string& payload) {
        const auto size = static_cast<std::uint32_t>(payload.size());
        std::string out;
        for (int i = 0; i < 4; ++i) {
            out.push_back(static_cast<char>((size >> (8 * i)) & 0xff));
        }
        return out + payload;
    };
    std::string too_long = frame(std::string(8, 'x'));
    const auto huge = static_cast<std::uint32_t>(qutils::worker::kMaxFrame + 1);
    for (int i = 0; i < 4; ++i) {
        too_long[static_cast<std::size_t>(i)] = static_cast<char>((huge >> (8 * i)) & 0xff);
    }
    struct Case {
        const char* name;
        std::string bytes;
        int status;
    };
    const std::vector<Case> cases = {
        {"garbage", "this is not a frame at all", 3},
        {"frame past the limit", too_long, 3},
        {"unknown request kind", frame("\x09" + good.substr(5)), 3},
        {"bytes left over in the payload", frame(good.substr(4) + "!"), 3},
        {"payload cut short", frame(good.substr(4, good.size() - 10)), 3},
        {"stream ends inside a frame", good.substr(0, good.size() - 3), 3},
        {"empty stream", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WorkerProcess worker(serve_args(out_dir));
        worker.send(c.bytes);  // the worker may be gone before it has taken everything
        worker.close_input();
        EXPECT_EQ(worker.rest(), "");
        EXPECT_EQ(worker.wait(), c.status);
    }
    EXPECT_TRUE(list_dir(out_dir).empty());

    // What came before the broken frame was served.
    WorkerProcess worker(serve_args(out_dir));
    worker.send(good + "garbage after a good request");
    worker.close_input();
    const std::optional<Answer> answer = worker.receive();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->kind, AnswerKind::Text);
    EXPECT_EQ(worker.rest(), "");
    EXPECT_EQ(worker.wait(), 3);
}

TEST(Worker, WrongCommandLineIsRefused) {
    const std::vector<std::vector<std::string>> lines = {
        {},
        {"--serve"},
        {"--memory-limit-mb", "512"},
        {"--serve", "--memory-limit-mb", "0"},
        {"--serve", "--memory-limit-mb", "-5"},
        {"--serve", "--memory-limit-mb", "12x"},
        {"--serve", "--memory-limit-mb", "99999999999999999999"},
        {"--serve", "--memory-limit-mb", "512", "--writable"},
        {"--serve", "--memory-limit-mb", "512", "--verbose"},
    };
    for (const auto& line : lines) {
        WorkerProcess worker(line);
        EXPECT_EQ(worker.rest(), "");
        EXPECT_EQ(worker.wait(), 2) << ::testing::PrintToString(line);
    }
}

// In the worker the allocation that fails ends it at once; without that handler (any other caller of
// the library readers) the failure must still arrive as out of memory, not as a reader's verdict that
// sends the document to the office way.
TEST(LibraryText, OutOfMemoryIsNotDeferredToTheOfficeWay) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const rlimit limit{256u << 20, 256u << 20};
        ::setrlimit(RLIMIT_AS, &limit);
        try {
            qutils::get_library_text({}, {}, ".docx", kFixtures + "/worker/large-text.docx", "");
            ::_exit(1);
        } catch (const std::bad_alloc&) {
            ::_exit(0);
        } catch (const qutils::NeedsOfficeWay&) {
            ::_exit(2);
        } catch (...) {
            ::_exit(3);
        }
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: read whole, 2: deferred to the office way, 3: another failure";
}
