// Windows side of the office application: Microsoft Office or WPS Office driven by COM automation
// with late binding. A getter attaches to a running instance of the application's ProgID when one
// answers, else starts a new out-of-process instance and switches off its window and its alerts;
// the document steps are the object models' Open, SaveAs and Close calls.
#include <objbase.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "platform/office.h"
#include "platform/win32/dispatch_win32.h"
#include "platform/win32/win32_api.h"

namespace platform {

namespace {

using win32::Arg;
using win32::Dispatch;

enum class Kind { Word, Excel, PowerPoint };

struct Flavour {
    Kind kind;
    std::vector<const wchar_t*> prog_ids;  // tried in this order
};

Flavour flavour_of(OfficeApp app) {
    switch (app) {
        case OfficeApp::Word:
            return {Kind::Word, {L"Word.Application", L"kwps.Application"}};
        case OfficeApp::WpsWord:
            return {Kind::Word, {L"kwps.Application"}};
        case OfficeApp::Excel:
            return {Kind::Excel, {L"Excel.Application", L"ket.Application"}};
        case OfficeApp::EtExcel:
            return {Kind::Excel, {L"ket.Application"}};
        case OfficeApp::PowerPoint:
            return {Kind::PowerPoint, {L"PowerPoint.Application", L"kwpp.Application"}};
    }
    return {Kind::Word, {L"Word.Application", L"kwps.Application"}};
}

const wchar_t* collection_of(Kind kind) {
    switch (kind) {
        case Kind::Word:
            return L"Documents";
        case Kind::Excel:
            return L"Workbooks";
        case Kind::PowerPoint:
            return L"Presentations";
    }
    return L"Documents";
}

// One conversion at a time drives the applications: a failed conversion ends every office window, so
// no other conversion may be half-way through one of its own meanwhile.
std::mutex g_drive_mutex;
std::atomic<DWORD> g_driving_thread{0};

thread_local bool t_apartment_ready = false;

// Joins the calling thread to a single-threaded apartment, once per thread; it stays there, because
// the objects handed out must outlive any one call. A thread already in the multithreaded apartment
// keeps it: out-of-process automation works from there too.
bool ensure_apartment(std::string* failure) {
    if (t_apartment_ready) {
        return true;
    }
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    if (FAILED(hr) && hr != RPC_E_CHANGED_MODE) {
        *failure = "无法初始化COM（" + win32::hresult_text(hr) + "）";
        return false;
    }
    t_apartment_ready = true;
    return true;
}

// The running instance registered for `clsid`, when it answers a cheap call: an entry left behind by
// an instance that has ended hands out a proxy that fails every call.
bool attach(const CLSID& clsid, const std::string& prog_id, Dispatch* app, std::string* failure) {
    IUnknown* unknown = nullptr;
    HRESULT hr = GetActiveObject(clsid, nullptr, &unknown);
    if (FAILED(hr) || !unknown) {
        *failure = "没有正在运行的 " + prog_id + "（" + win32::hresult_text(hr) + "）";
        return false;
    }
    IDispatch* dispatch = nullptr;
    hr = unknown->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch));
    unknown->Release();
    if (FAILED(hr) || !dispatch) {
        *failure = "正在运行的 " + prog_id + " 不支持自动化调用（" + win32::hresult_text(hr) + "）";
        return false;
    }
    Dispatch candidate(dispatch);
    UINT count = 0;
    hr = candidate.get()->GetTypeInfoCount(&count);
    if (FAILED(hr)) {
        *failure = "正在运行的 " + prog_id + " 没有响应（" + win32::hresult_text(hr) + "）";
        return false;
    }
    *app = std::move(candidate);
    return true;
}

// A new instance with its window and alerts switched off. An instance whose settings fail is left
// running; the end of the run or a failed conversion ends it.
bool start(const CLSID& clsid, const std::string& prog_id, Kind kind, Dispatch* app, std::string* failure) {
    IDispatch* dispatch = nullptr;
    const HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch,
                                        reinterpret_cast<void**>(&dispatch));
    if (FAILED(hr) || !dispatch) {
        *failure = "无法启动 " + prog_id + "（" + win32::hresult_text(hr) + "）";
        return false;
    }
    Dispatch started(dispatch);
    std::string step;
    bool ok = true;
    if (kind != Kind::PowerPoint) {
        ok = started.put(L"Visible", Arg::integer(0), &step);
    }
    ok = ok && started.put(L"DisplayAlerts", Arg::integer(0), &step);
    if (ok && kind == Kind::Excel) {
        Dispatch workbooks;
        Dispatch blank;
        ok = started.get(L"Workbooks", &workbooks, &step) && workbooks.call(L"Add", {}, &blank, &step);
    } else if (ok && kind == Kind::PowerPoint) {
        Dispatch presentations;
        Dispatch blank;
        ok = started.get(L"Presentations", &presentations, &step) &&
             presentations.call(L"Add", {Arg::boolean(false)}, &blank, &step);
    }
    if (!ok) {
        *failure = "已启动 " + prog_id + "，但设置失败：" + step;
        return false;
    }
    *app = std::move(started);
    return true;
}

class AutomationApplication : public OfficeApplication {
  public:
    AutomationApplication(std::unique_lock<std::mutex> lock, Dispatch app, Kind kind, std::string prog_id)
        : lock_(std::move(lock)), app_(std::move(app)), kind_(kind), prog_id_(std::move(prog_id)) {}

    ~AutomationApplication() override {
        document_.reset();
        app_.reset();
        g_driving_thread.store(0);
    }

    void open(const std::string& source) override {
        const std::wstring path = wide_path(source, "打开文件");
        document_.reset();
        Dispatch collection;
        std::string failure;
        bool ok = app_.get(collection_of(kind_), &collection, &failure);
        if (ok) {
            switch (kind_) {
                case Kind::Word:
                    ok = collection.call(L"OpenNoRepairDialog",
                                         {Arg::text(path), Arg::boolean(false), Arg::boolean(true)},
                                         &document_, &failure);
                    break;
                case Kind::Excel:
                    ok = collection.call(L"Open", {Arg::text(path), Arg::integer(0), Arg::boolean(true)},
                                         &document_, &failure);
                    break;
                case Kind::PowerPoint:
                    ok = collection.call(
                        L"Open",
                        {Arg::text(path), Arg::boolean(true), Arg::boolean(false), Arg::boolean(false)},
                        &document_, &failure);
                    break;
            }
        }
        if (!ok) {
            fail("打开文件", failure, source);
        }
        opened_ = source;
    }

    void save_as(const std::string& target) override {
        const std::wstring path = wide_path(target, "保存副本");
        require_document("保存副本", target);
        std::string failure;
        bool ok = false;
        switch (kind_) {
            case Kind::Word:
                ok = document_.call(L"SaveAs", {Arg::text(path), Arg::integer(12)}, nullptr, &failure);
                break;
            case Kind::Excel:
                ok = document_.call(L"SaveAs", {Arg::text(path), Arg::integer(51)}, nullptr, &failure);
                break;
            case Kind::PowerPoint:
                ok = document_.call(L"SaveAs", {Arg::text(path)}, nullptr, &failure);
                break;
        }
        if (!ok) {
            fail("保存副本", failure, opened_ + " -> " + target);
        }
    }

    void close() override {
        require_document("关闭文档", opened_);
        std::string failure;
        const bool ok = document_.call(L"Close", {}, nullptr, &failure);
        document_.reset();
        if (!ok) {
            fail("关闭文档", failure, opened_);
        }
    }

  private:
    std::wstring wide_path(const std::string& path, const char* what) const {
        std::wstring wide;
        if (!win32::to_wide(path, &wide)) {
            throw OfficeError(prog_id_ + " 无法" + what + "：路径不是有效的 UTF-8：" + path);
        }
        return wide;
    }

    void require_document(const char* what, const std::string& path) const {
        if (!document_) {
            throw OfficeError(prog_id_ + " 无法" + what + "：没有打开的文档：" + path);
        }
    }

    [[noreturn]] void fail(const char* what, const std::string& failure, const std::string& path) const {
        throw OfficeError(prog_id_ + " " + what + "失败（" + failure + "）：" + path);
    }

    std::unique_lock<std::mutex> lock_;
    Dispatch app_;
    Dispatch document_;
    Kind kind_;
    std::string prog_id_;
    std::string opened_;
};

}  // namespace

void prepare_office_thread(LogFn log) {
    std::string failure;
    if (!ensure_apartment(&failure) && log) {
        log(failure);
    }
}

std::unique_ptr<OfficeApplication> get_office_application(OfficeApp app, LogFn log) {
    const DWORD self = GetCurrentThreadId();
    if (g_driving_thread.load() == self) {
        // Waiting here would wait for ourselves.
        throw OfficeError("本线程正在使用另一个Office程序对象，不能同时取得第二个");
    }
    std::unique_lock<std::mutex> lock(g_drive_mutex);
    g_driving_thread.store(self);
    // Until the application object takes the lock over, a failure must clear the owner again.
    struct OwnerGuard {
        bool armed = true;
        ~OwnerGuard() {
            if (armed) {
                g_driving_thread.store(0);
            }
        }
    } owner;

    std::string failure;
    if (!ensure_apartment(&failure)) {
        throw OfficeError(failure);
    }
    const Flavour flavour = flavour_of(app);
    for (const wchar_t* prog_id_w : flavour.prog_ids) {
        const std::string prog_id = win32::to_utf8(prog_id_w);
        CLSID clsid{};
        const HRESULT hr = CLSIDFromProgID(prog_id_w, &clsid);
        if (FAILED(hr)) {
            failure = "未安装 " + prog_id + "（" + win32::hresult_text(hr) + "）";
            continue;
        }
        Dispatch dispatch;
        if (attach(clsid, prog_id, &dispatch, &failure)) {
            if (log) {
                log("连接到正在运行的 " + prog_id);
            }
        } else if (start(clsid, prog_id, flavour.kind, &dispatch, &failure)) {
            if (log) {
                log("已启动 " + prog_id);
            }
        } else {
            continue;
        }
        owner.armed = false;
        return std::make_unique<AutomationApplication>(std::move(lock), std::move(dispatch), flavour.kind,
                                                       prog_id);
    }
    throw OfficeError(failure);
}

}  // namespace platform
