// The per-thread engine: Tesseract's LSTM recogniser for chi_sim+eng, a chi_sim-only recogniser that
// reads again the words the first one took for English, and a legacy-model instance for orientation
// detection (osd), with the page deadline and cancellation through ETEXT_DESC's cancel callback.
#include "qutils/ocr/engine.h"

#include <dlfcn.h>
#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>
#include <time.h>

#include <algorithm>
#include <memory>

#include "qutils/common.h"
#include "qutils/ocr/ocr.h"

namespace qutils::ocr {

namespace {

// The detector reports 15 as "reasonably confident"; below a few units its guess is no better than
// leaving the page as it is (a page of short lines, a picture with little text).
constexpr float kMinOrientationConfidence = 2.0f;

// With chi_sim+eng, Tesseract reads each word with both models and keeps the likelier reading. A short
// Chinese word standing alone between English ones (a name, a rare pair of characters at the end of a
// line) is often given to the English model, which turns it into letters: "财务" as "WS", "服务流程"
// as "ARS FFE". Such a word can never be found by a search, and character accuracy hardly shows it.
// Every Latin word the combined recogniser was not sure of is read again with the Chinese model
// alone; a reading with Chinese characters and a higher confidence replaces it. English words come
// back as the same English (or with a lower confidence) and stay. Words above this confidence are
// left alone: the English model is right about them, and each rereading costs a line recognition.
constexpr float kRereadBelowConfidence = 91.0f;

thread_local std::unique_ptr<Engine> t_engine;

std::chrono::nanoseconds thread_cpu_time() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

// The page deadline counts this thread's processor time, not the clock on the wall: on a busy machine
// a page may wait minutes for a core, and since a failed page is not tried again until the models
// change, a wall-clock deadline would lose pages for good to a moment of load. Tesseract calls the
// callback between words, on the recognising thread.
struct CancelState {
    const std::atomic<bool>* flag = nullptr;
    std::chrono::nanoseconds start{};
    std::chrono::nanoseconds budget{};
    bool timed_out = false;
};

bool should_cancel(void* data, int) {
    auto* state = static_cast<CancelState*>(data);
    if (state->flag != nullptr && state->flag->load(std::memory_order_relaxed)) {
        return true;
    }
    if (thread_cpu_time() - state->start > state->budget) {
        state->timed_out = true;
        return true;
    }
    return false;
}

std::string trim_lines(const std::string& text) {
    std::string out;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string line = text.substr(start, end - start);
        while (!line.empty() &&
               (line.back() == ' ' || line.back() == '\t' || line.back() == '\r' || line.back() == '\f')) {
            line.pop_back();
        }
        out += line;
        out += '\n';
        start = end + 1;
    }
    // No empty lines at either end, and never more than one in a row.
    std::string result;
    std::size_t blank_run = 0;
    for (std::size_t i = 0; i < out.size();) {
        const std::size_t end = out.find('\n', i);
        const std::string line = out.substr(i, end - i);
        i = end + 1;
        if (line.empty()) {
            ++blank_run;
            continue;
        }
        if (!result.empty()) {
            result += blank_run > 0 ? "\n\n" : "\n";
        }
        blank_run = 0;
        result += line;
    }
    return result;
}

std::string trimmed(std::string text) {
    const auto blank = [](char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\f'; };
    while (!text.empty() && blank(text.back())) {
        text.pop_back();
    }
    std::size_t start = 0;
    while (start < text.size() && blank(text[start])) {
        ++start;
    }
    return text.substr(start);
}

// The Chinese reading of the word at `box` (left, top, right, bottom), with its mean confidence, or
// nothing when the recogniser fails or is stopped. `han` has the page set as its image.
bool read_as_chinese(tesseract::TessBaseAPI& han, const int box[4], tesseract::ETEXT_DESC* monitor,
                     std::string& reading, int& confidence) {
    // A margin of a quarter of the word's height, as the line recogniser expects some white around.
    const int pad = (box[3] - box[1]) / 4;
    const int left = std::max(0, box[0] - pad);
    const int top = std::max(0, box[1] - pad);
    han.SetRectangle(left, top, box[2] + pad - left, box[3] + pad - top);
    if (han.Recognize(monitor) != 0) {
        return false;
    }
    char* text = han.GetUTF8Text();
    if (text == nullptr) {
        return false;
    }
    reading = trimmed(text);
    delete[] text;
    confidence = han.MeanTextConf();
    return true;
}

}  // namespace

struct Engine::Apis {
    tesseract::TessBaseAPI text;
    tesseract::TessBaseAPI han;  // chi_sim alone, one line at a time
    tesseract::TessBaseAPI osd;
    bool han_ready = false;
    bool osd_ready = false;
};

namespace {

// `page_text` (the combined recogniser's text of the page it just recognised) with the Latin words it
// was unsure of replaced by their Chinese reading where that is likelier (kRereadBelowConfidence).
// Words are met in the text in the iterator's order, which is the order GetUTF8Text wrote them in.
std::string reread_unsure_latin(tesseract::TessBaseAPI& text_api, tesseract::TessBaseAPI& han, Pix* pix,
                                int dpi, std::string page_text, tesseract::ETEXT_DESC* monitor) {
    std::unique_ptr<tesseract::ResultIterator> it(text_api.GetIterator());
    if (!it) {
        return page_text;
    }
    bool han_has_page = false;
    std::size_t cursor = 0;
    do {
        if (it->Empty(tesseract::RIL_WORD)) {
            continue;
        }
        std::unique_ptr<char[]> word_text(it->GetUTF8Text(tesseract::RIL_WORD));
        if (!word_text) {
            continue;
        }
        const std::string word = word_text.get();
        // The word must come next in the text, after the blanks and line ends between words; one that
        // the text leaves out (an image block) is passed over rather than matched further on.
        const std::size_t at = page_text.find(word, cursor);
        if (word.empty() || at == std::string::npos || page_text.find_first_not_of(" \n", cursor) != at) {
            continue;
        }
        cursor = at + word.size();
        const float confidence = it->Confidence(tesseract::RIL_WORD);
        if (confidence >= kRereadBelowConfidence || has_cjk_character(word)) {
            continue;
        }
        int box[4];
        if (!it->BoundingBox(tesseract::RIL_WORD, &box[0], &box[1], &box[2], &box[3])) {
            continue;
        }
        if (!han_has_page) {
            han.SetImage(pix);
            if (dpi > 0) {
                han.SetSourceResolution(dpi);
            }
            han_has_page = true;
        }
        std::string reading;
        int reading_confidence = 0;
        if (!read_as_chinese(han, box, monitor, reading, reading_confidence)) {
            break;  // stopped (deadline or cancel): the caller looks at why
        }
        if (reading_confidence > confidence && has_cjk_character(reading) &&
            reading.find('\n') == std::string::npos) {
            page_text.replace(at, word.size(), reading);
            cursor = at + reading.size();
        }
    } while (it->Next(tesseract::RIL_WORD));
    if (han_has_page) {
        han.Clear();
    }
    return page_text;
}

}  // namespace

Engine::Engine() : apis_(std::make_unique<Apis>()) {
    // Tesseract spreads parts of one page over an OpenMP team. Documents are already spread over
    // threads and worker processes, and on a busy machine the team's waiting threads cost far more
    // than they gain (four times the wall time on a loaded two-core machine), so the pages this
    // thread recognises run on this thread alone. The setting belongs to the calling thread.
    // The OpenMP runtime is Tesseract's (libgomp comes with it), so it is looked up there rather than
    // compiled in: a Tesseract built without OpenMP simply has no team to switch off.
    using SetMaxActiveLevels = void (*)(int);
    if (void* symbol = ::dlsym(RTLD_DEFAULT, "omp_set_max_active_levels")) {
        reinterpret_cast<SetMaxActiveLevels>(symbol)(0);
    }
    const std::string dir = models_dir();
    apis_->text.SetVariable("debug_file", "/dev/null");
    if (apis_->text.Init(dir.c_str(), "chi_sim+eng", tesseract::OEM_LSTM_ONLY) != 0) {
        throw ExtractError("无法加载识别模型 chi_sim+eng（" + dir + "）");
    }
    apis_->text.SetPageSegMode(tesseract::PSM_AUTO);
    apis_->han.SetVariable("debug_file", "/dev/null");
    // Without the Chinese model alone the combined reading stands as it is.
    apis_->han_ready = apis_->han.Init(dir.c_str(), "chi_sim", tesseract::OEM_LSTM_ONLY) == 0;
    if (apis_->han_ready) {
        apis_->han.SetPageSegMode(tesseract::PSM_SINGLE_LINE);
    }
    apis_->osd.SetVariable("debug_file", "/dev/null");
    // Without the orientation model the pages are recognised as they come.
    apis_->osd_ready = apis_->osd.Init(dir.c_str(), "osd", tesseract::OEM_TESSERACT_ONLY) == 0;
    if (apis_->osd_ready) {
        apis_->osd.SetPageSegMode(tesseract::PSM_OSD_ONLY);
    } else {
        console_log("方向识别模型 osd 无法加载，页面按原方向识别（" + dir + "）");
    }
}

Engine::~Engine() {
    apis_->text.End();
    apis_->han.End();
    apis_->osd.End();
}

Engine& Engine::for_this_thread() {
    if (!t_engine) {
        t_engine.reset(new Engine());
    }
    return *t_engine;
}

int Engine::upright_turns(Pix* pix) {
    if (!apis_->osd_ready) {
        return 0;
    }
    apis_->osd.SetImage(pix);
    int degrees = 0;
    float confidence = 0;
    const char* script = nullptr;
    float script_confidence = 0;
    const bool found = apis_->osd.DetectOrientationScript(&degrees, &confidence, &script, &script_confidence);
    apis_->osd.Clear();
    if (!found || confidence < kMinOrientationConfidence) {
        return 0;
    }
    // `degrees` is how far the picture is turned clockwise; turning it back is the rest of the circle.
    return ((360 - degrees) / 90) % 4;
}

PageResult Engine::recognise(Pix* pix, int dpi, std::chrono::milliseconds deadline,
                             const std::atomic<bool>* cancel) {
    PageResult result;
    Pix* upright = nullptr;
    const int turns = upright_turns(pix);
    if (turns != 0) {
        upright = pixRotateOrth(pix, turns);
    }
    tesseract::TessBaseAPI& api = apis_->text;
    api.SetImage(upright != nullptr ? upright : pix);
    if (dpi > 0) {
        api.SetSourceResolution(dpi);
    }
    CancelState state{cancel, thread_cpu_time(), deadline, false};
    tesseract::ETEXT_DESC monitor;
    monitor.cancel = &should_cancel;
    monitor.cancel_this = &state;
    const int rc = api.Recognize(&monitor);
    std::string text;
    if (rc == 0 && !state.timed_out) {
        if (char* raw = api.GetUTF8Text()) {
            text = raw;
            delete[] raw;
        }
        if (apis_->han_ready) {
            text = reread_unsure_latin(api, apis_->han, upright != nullptr ? upright : pix, dpi,
                                       std::move(text), &monitor);
        }
    }
    const bool cancelled = cancel != nullptr && cancel->load();
    if (rc == 0 && !state.timed_out && !cancelled) {
        result.text = trim_lines(remove_cjk_blanks(text));
        result.ok = true;
    } else if (state.timed_out && !cancelled) {
        result.reason = deadline.count() % 1000 == 0
                            ? "超过 " + std::to_string(deadline.count() / 1000) + " 秒"
                            : "超过 " + std::to_string(deadline.count()) + " 毫秒";
    } else if (!cancelled) {
        result.reason = "识别引擎出错";
    }
    api.Clear();
    if (upright != nullptr) {
        pixDestroy(&upright);
    }
    if (cancelled) {
        throw Cancelled();
    }
    return result;
}

}  // namespace qutils::ocr
