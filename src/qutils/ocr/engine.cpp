// The per-thread engine: Tesseract's LSTM recogniser for chi_sim+eng and a legacy-model instance for
// orientation detection (osd), with the page deadline and cancellation through ETEXT_DESC's cancel
// callback.
#include "qutils/ocr/engine.h"

#include <dlfcn.h>
#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <time.h>

#include "qutils/common.h"
#include "qutils/ocr/ocr.h"

namespace qutils::ocr {

namespace {

// The detector reports 15 as "reasonably confident"; below a few units its guess is no better than
// leaving the page as it is (a page of short lines, a picture with little text).
constexpr float kMinOrientationConfidence = 2.0f;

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

}  // namespace

struct Engine::Apis {
    tesseract::TessBaseAPI text;
    tesseract::TessBaseAPI osd;
    bool osd_ready = false;
};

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
    const bool cancelled = cancel != nullptr && cancel->load();
    if (rc == 0 && !state.timed_out && !cancelled) {
        char* text = api.GetUTF8Text();
        if (text != nullptr) {
            result.text = trim_lines(remove_cjk_blanks(text));
            delete[] text;
        }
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
