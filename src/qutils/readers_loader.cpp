// The readers loaded on first use from the module beside the program. A program that links this
// instead of lumadex_ocr starts without the readers' libraries; only the first document it has to
// read itself (no worker, the office way, `extract`) pays for loading them.
#include <dlfcn.h>

#include <string>

#include "platform/shell.h"
#include "qutils/common.h"
#include "qutils/readers.h"

namespace qutils::readers {

namespace {

std::string& load_failure() {
    static std::string reason;
    return reason;
}

[[noreturn]] void unavailable() {
    throw ExtractError(std::string(kUnavailablePrefix) + "（" + load_failure() + "）");
}

std::string no_text(const std::vector<std::string>&, const std::vector<std::string>&, const std::string&,
                    const std::string&, const std::string&, const std::string&, const std::string&, int) {
    unavailable();
}

std::string no_office_text(const std::string&, const std::string&, const std::string&, const std::string&,
                           int) {
    unavailable();
}

const std::string& no_version_line() {
    static const std::string line = "#lumadex-ocr tesseract=unavailable";
    return line;
}

// Recognition writes its failures into the entry rather than raising them; this one's version line
// matches no recogniser, so the document is recognised again once the module is back.
std::string no_recognition(const std::string&, const std::string&, const std::vector<std::string>&,
                           std::chrono::milliseconds, const std::atomic<bool>*) {
    return no_version_line() + "\n识别失败（" + kUnavailablePrefix + "（" + load_failure() + "））";
}

const Table kUnavailable{&no_text, &no_office_text, &no_recognition, &no_version_line};

const Table* load() {
    const std::string exe = platform::executable_path();
    const std::size_t slash = exe.rfind('/');
    if (slash == std::string::npos) {
        load_failure() = "找不到程序所在的文件夹";
        return &kUnavailable;
    }
    const std::string path = exe.substr(0, slash + 1) + kModuleName;
    // RTLD_LOCAL: the module's own symbols stay out of the global scope; it still binds to this
    // program's, which is how it shares the console log and the office processes with it.
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        const char* error = ::dlerror();
        load_failure() = error != nullptr ? error : path;
        return &kUnavailable;
    }
    using Entry = const Table* (*)(int);
    auto entry = reinterpret_cast<Entry>(::dlsym(module, kModuleEntry));
    const Table* loaded = entry != nullptr ? entry(kTableVersion) : nullptr;
    if (loaded == nullptr) {
        load_failure() = "模块与程序版本不符：" + path;
        return &kUnavailable;  // the module stays loaded: unloading code that may have started threads is
                               // unsafe
    }
    return loaded;
}

}  // namespace

const Table& table() {
    static const Table* const loaded = load();
    return *loaded;
}

}  // namespace qutils::readers
