// A stand-in extraction worker for the tests: it speaks the worker protocol and reads documents with the
// library readers as the real worker does, but misbehaves on request, by a mark in the document's name:
//   @crash    ends by SIGSEGV            @hang     never answers
//   @alloc    allocates without end       @garbage  answers bytes that are no answer
//   @wrongid  answers another request     @close    closes its output and stays
//   @exit     exits with code 3           @escape   names a file outside the cache as its text
//   @office   says the office way must read it
//   @pid      its text is its process id  @tmpdir   its text is its TMPDIR
//   @slow     answers after 700 ms
//   @symlink  @hardlink  @dir  @fifo   answers with a temporary name in the cache folder that is a
//             link to the document, a second name of it, a folder or a FIFO
//   @bigmsg   fails with a 15 MB message
// and, when asked to recognise a document:
//   @ocrcrash ends by SIGSEGV            @ocrhang  never answers nor reports progress
//   @ocrslow  reports progress every 400 ms for 3 s, then answers
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "qutils/extract.h"
#include "qutils/ocr/ocr.h"
#include "qutils/textcache.h"
#include "qutils/workerproto.h"

using namespace qutils;

namespace {

// The answers' descriptor: standard output as it was, while fd 1 points at standard error, as in the
// real worker (the recogniser's libraries print).
int g_answers = 1;

bool has(const std::string& path, const char* mark) {
    const std::size_t slash = path.find_last_of('/');
    return path.find(mark, slash == std::string::npos ? 0 : slash) != std::string::npos;
}

void send(const worker::Answer& answer) {
    const std::string frame = worker::encode(answer);
    std::size_t done = 0;
    while (done < frame.size()) {
        const ssize_t n = ::write(g_answers, frame.data() + done, frame.size() - done);
        if (n <= 0) {
            std::_Exit(4);
        }
        done += static_cast<std::size_t>(n);
    }
}

worker::Answer text_answer(const worker::Request& request, const std::string& text) {
    worker::Answer answer;
    answer.kind = worker::AnswerKind::Text;
    answer.id = request.id;
    answer.text_file = textcache::write_temporary(request.out_dir, text);
    answer.found = request.has_keyword && textcache::text_contains(text, request.keyword);
    return answer;
}

worker::Answer recognise(const worker::Request& request) {
    if (has(request.path, "@ocrcrash")) {
        ::raise(SIGSEGV);
    }
    if (has(request.path, "@ocrhang")) {
        for (;;) {
            ::pause();
        }
    }
    worker::Answer answer;
    answer.id = request.id;
    if (has(request.path, "@ocrslow")) {
        answer.kind = worker::AnswerKind::Progress;
        for (int i = 0; i < 8; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            send(answer);
        }
    }
    answer.kind = worker::AnswerKind::Text;
    answer.text_file = textcache::write_temporary(
        request.out_dir, ocr::recognise_document(request.path, request.suffix, request.image_types));
    return answer;
}

worker::Answer serve(const worker::Request& request) {
    if (request.kind == worker::RequestKind::Recognise) {
        return recognise(request);
    }
    const std::string& path = request.path;
    worker::Answer answer;
    answer.id = request.id;
    if (has(path, "@crash")) {
        ::raise(SIGSEGV);
    }
    if (has(path, "@hang") || has(path, "@close")) {
        if (has(path, "@close")) {
            ::close(g_answers);
        }
        for (;;) {
            ::pause();
        }
    }
    if (has(path, "@exit")) {
        std::_Exit(3);
    }
    if (has(path, "@alloc")) {
        // Address space only, never touched: the limit is met without using the machine's memory.
        std::vector<void*> blocks;
        try {
            for (;;) {
                void* block = ::operator new (std::size_t{1} << 20);
                blocks.push_back(block);
            }
        } catch (const std::bad_alloc&) {
            for (void* block : blocks) {
                ::operator delete(block);
            }
            answer.kind = worker::AnswerKind::OutOfMemory;
            send(answer);
            std::_Exit(0);
        }
    }
    if (has(path, "@garbage")) {
        const std::string junk = std::string("\x09\x00\x00\x00", 4) + "\x77garbage!";
        if (::write(g_answers, junk.data(), junk.size()) < 0) {
            std::_Exit(4);
        }
        for (;;) {
            ::pause();
        }
    }
    if (has(path, "@wrongid")) {
        worker::Request other = request;
        other.id = request.id + 1;
        return text_answer(other, "wrong");
    }
    if (has(path, "@escape")) {
        answer.kind = worker::AnswerKind::Text;
        answer.text_file = path;  // the document itself: renaming it into the cache would lose it
        return answer;
    }
    for (const char* mark : {"@symlink", "@hardlink", "@dir", "@fifo"}) {
        if (!has(path, mark)) {
            continue;
        }
        answer.kind = worker::AnswerKind::Text;
        answer.text_file = textcache::write_temporary(request.out_dir, "");
        ::unlink(answer.text_file.c_str());
        const std::string name = answer.text_file;
        const std::string m = mark;
        const int rc = m == "@symlink"    ? ::symlink(path.c_str(), name.c_str())
                       : m == "@hardlink" ? ::link(path.c_str(), name.c_str())
                       : m == "@dir"      ? ::mkdir(name.c_str(), 0700)
                                          : ::mkfifo(name.c_str(), 0600);
        if (rc != 0) {
            std::_Exit(7);
        }
        return answer;
    }
    if (has(path, "@bigmsg")) {
        answer.kind = worker::AnswerKind::Failed;
        answer.message = std::string(15u << 20, 'm');
        return answer;
    }
    if (has(path, "@office")) {
        answer.kind = worker::AnswerKind::NeedsOffice;
        answer.message = "stand-in reader failed";
        return answer;
    }
    if (has(path, "@pid")) {
        return text_answer(request, std::to_string(::getpid()));
    }
    if (has(path, "@tmpdir")) {
        const char* tmp = std::getenv("TMPDIR");
        return text_answer(request, tmp == nullptr ? "" : tmp);
    }
    if (has(path, "@slow")) {
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
    }
    try {
        std::string text = get_library_text(request.image_types, request.text_types, request.suffix, path,
                                            request.antiword_path);
        textcache::fold_line_ends(text);
        return text_answer(request, text);
    } catch (const NeedsOfficeWay& e) {
        answer.kind = worker::AnswerKind::NeedsOffice;
        answer.message = e.what();
    } catch (const std::exception& e) {
        answer.kind = worker::AnswerKind::Failed;
        answer.message = e.what();
    }
    return answer;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || std::strcmp(argv[1], "--serve") != 0) {
        return 2;
    }
    g_answers = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
    if (g_answers < 0 || ::dup2(2, 1) < 0) {
        return 6;
    }
    worker::FrameReader reader;
    char buffer[65536];
    for (;;) {
        std::string payload;
        while (reader.next(payload)) {
            worker::Request request;
            if (!worker::decode(payload, request)) {
                return 5;
            }
            send(serve(request));
        }
        const ssize_t n = ::read(0, buffer, sizeof buffer);
        if (n <= 0) {
            return 0;
        }
        reader.feed(buffer, static_cast<std::size_t>(n));
    }
}
