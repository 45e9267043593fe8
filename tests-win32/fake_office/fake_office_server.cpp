// A stand-in office automation server for the tests of the office way: a local COM server with a bare
// IDispatch object model (application, document collection, document) that records every call it
// receives, so that tests can check which calls arrived, in which order, with which argument types
// and values.
//   fake_office_server.exe --clsid={...} --flavour=word|excel|powerpoint|wps|et|wpp --log=<file>
//                          [--hang=<member>] [--fail=<member>] [--no-answer] [-Embedding]
// --hang makes that member block (as an application stuck on a damaged file does); --fail makes it
// raise an exception with a Chinese description; --no-answer makes the process register only its
// running object and fail every call on it, as an instance that has ended leaves a dead entry behind.
// Every log line is "<flavour> <process id> <call>". SaveAs writes a small file at the given path that
// names the flavour, the arguments and the opened document. It shows a hidden top-level window titled
// like the application's, obeys WM_CLOSE when idle and ends itself after a few minutes whatever
// happens, so a failed test leaves nothing behind.
#include <windows.h>
// clang-format off
#include <oleauto.h>
// clang-format on

#include <cwchar>
#include <string>
#include <vector>

namespace {

// Runs as a COM local server that takes calls by name, logs them and answers just enough for a
// client to open and save a document. wWinMain reads the options into the globals, creates the one
// application object, registers it and pumps messages; its apartment is single-threaded, so calls
// arrive through that loop and run on one thread. A client turns a name into a DISPID with
// GetIDsOfNames and passes it to Invoke, which hands out collection and document objects in turn.
// Closing the window ends the loop and the process.
std::wstring g_flavour;
std::wstring g_log_path;
std::wstring g_hang;
std::wstring g_fail;
bool g_no_answer = false;
HWND g_window = nullptr;

std::string utf8(const std::wstring& text) {
    if (text.empty()) {
        return std::string();
    }
    // The first call measures and the second fills. With the length passed in, no NUL is counted:
    // 文档 gives exactly 6 bytes.
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                      nullptr, nullptr);
    std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr,
                        nullptr);
    return out;
}

// Access and disposition decide what happens to old content: FILE_APPEND_DATA with OPEN_ALWAYS
// adds to the end, GENERIC_WRITE with CREATE_ALWAYS replaces it. A partial write counts as
// failure.
bool append_file(const std::wstring& path, const std::string& bytes, DWORD access, DWORD disposition) {
    HANDLE file = CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, disposition,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    DWORD written = 0;
    const BOOL ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
    return ok && written == bytes.size();
}

// One line per call; FILE_APPEND_DATA keeps lines of several servers sharing a log whole.
void log_line(const std::wstring& text) {
    const std::wstring line = g_flavour + L" " + std::to_wstring(GetCurrentProcessId()) + L" " + text + L"\n";
    // The file is opened and closed for each line, so a line can be read even if the call it
    // announces never returns. A failed write is ignored and does not change the answer to the
    // client.
    append_file(g_log_path, utf8(line), FILE_APPEND_DATA, OPEN_ALWAYS);
}

std::wstring describe(const VARIANT& v) {
    switch (v.vt) {
        case VT_BSTR:
            // A null BSTR is an empty string by convention, so both read "BSTR:". The length comes
            // from SysStringLen, which keeps NULs inside the text.
            return L"BSTR:" + (v.bstrVal ? std::wstring(v.bstrVal, SysStringLen(v.bstrVal)) : std::wstring());
        case VT_BOOL:
            if (v.boolVal == VARIANT_TRUE) {
                return L"BOOL:true";
            }
            if (v.boolVal == VARIANT_FALSE) {
                return L"BOOL:false";
            }
            // VARIANT_TRUE is -1; a caller that passes 1 shows up as "BOOL:1" and not as true.
            return L"BOOL:" + std::to_wstring(v.boolVal);
        case VT_I4:
            return L"I4:" + std::to_wstring(v.lVal);
        case VT_I2:
            return L"I2:" + std::to_wstring(v.iVal);
        case VT_EMPTY:
            return L"EMPTY";
        default:
            return L"VT" + std::to_wstring(v.vt);
    }
}

// The arguments in the caller's order (Invoke hands them over last one first).
std::wstring describe_args(const DISPPARAMS* params) {
    std::wstring text;
    for (UINT i = params ? params->cArgs : 0; i > 0; --i) {
        text += L" " + describe(params->rgvarg[i - 1]);
    }
    return text;
}

std::wstring ending() {
    if (g_flavour == L"excel") {
        return L"Excel";
    }
    if (g_flavour == L"powerpoint") {
        return L"PowerPoint";
    }
    if (g_flavour == L"wps") {
        return L"WPS 文字";
    }
    if (g_flavour == L"et") {
        return L"WPS 表格";
    }
    if (g_flavour == L"wpp") {
        return L"WPS 演示";
    }
    return L"Word";
}

std::wstring collection_name() {
    if (g_flavour == L"excel" || g_flavour == L"et") {
        return L"Workbooks";
    }
    if (g_flavour == L"powerpoint" || g_flavour == L"wpp") {
        return L"Presentations";
    }
    // Word and wps end up here, as does any flavour not named above.
    return L"Documents";
}

enum class Role { Application, Collection, Document };

// The members each object answers to; the DISPID is the position in this table plus one.
const wchar_t* const kMembers[] = {L"Visible",       L"DisplayAlerts", L"Documents", L"Workbooks",
                                   L"Presentations", L"Add",           L"Open",      L"OpenNoRepairDialog",
                                   L"SaveAs",        L"Close",         L"Name"};

// Narrows the shared table to one kind of object. With flavour excel the application knows
// Workbooks but not Documents, and OpenNoRepairDialog exists only where the collection is
// Documents.
bool answers(Role role, const std::wstring& member) {
    switch (role) {
        case Role::Application:
            return member == L"Visible" || member == L"DisplayAlerts" || member == L"Name" ||
                   member == collection_name();
        case Role::Collection:
            return member == L"Add" || member == L"Open" ||
                   (member == L"OpenNoRepairDialog" && collection_name() == L"Documents");
        case Role::Document:
            return member == L"SaveAs" || member == L"Close" || member == L"Name";
    }
    return false;
}

// DISP_E_EXCEPTION tells the caller to read EXCEPINFO. The caller frees its strings, so they are
// allocated anew for each failure; without an `info` only the code is returned.
HRESULT raise(EXCEPINFO* info, const std::wstring& description) {
    if (info) {
        *info = EXCEPINFO{};
        info->bstrSource = SysAllocString(L"Lumadex fake office");
        info->bstrDescription = SysAllocString(description.c_str());
        info->scode = static_cast<SCODE>(0x800A1066);
    }
    return DISP_E_EXCEPTION;
}

// One class plays all three roles. `source_` is the application's name, a document's path or
// "(blank)", and empty for a collection. Objects are created with one reference, which belongs to
// their creator, and are deleted by the last Release.
class Object : public IDispatch {
  public:
    Object(Role role, std::wstring source) : role_(role), source_(std::move(source)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) {
            return E_POINTER;
        }
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch)) {
            *out = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
    ULONG STDMETHODCALLTYPE Release() override {
        const LONG left = InterlockedDecrement(&refs_);
        if (left == 0) {
            delete this;
        }
        return static_cast<ULONG>(left);
    }

    // Logged as "check", so the log shows when a client probes the object. A count of 0 says there
    // is no type information, so clients have to go by names.
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
        if (g_no_answer) {
            log_line(L"check refused");
            return RPC_E_DISCONNECTED;
        }
        log_line(L"check");
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return DISP_E_BADINDEX; }

    // Names are matched without regard to case, and only if this role has the member: "saveas" on
    // a document is at index 8 and gives 9. The loop goes on after an unknown name, so every entry
    // of `ids` is filled.
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
        if (g_no_answer) {
            return RPC_E_DISCONNECTED;
        }
        HRESULT hr = S_OK;
        for (UINT i = 0; i < count; ++i) {
            ids[i] = DISPID_UNKNOWN;
            for (size_t m = 0; m < sizeof kMembers / sizeof kMembers[0]; ++m) {
                if (_wcsicmp(names[i], kMembers[m]) == 0 && answers(role_, kMembers[m])) {
                    ids[i] = static_cast<DISPID>(m + 1);
                }
            }
            if (ids[i] == DISPID_UNKNOWN) {
                hr = DISP_E_UNKNOWNNAME;
            }
        }
        return hr;
    }

    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                     EXCEPINFO* info, UINT* bad_arg) override {
        if (g_no_answer) {
            return RPC_E_DISCONNECTED;
        }
        // Ids start at 1, so this also guards the table index below.
        if (id < 1 || id > static_cast<DISPID>(sizeof kMembers / sizeof kMembers[0])) {
            return DISP_E_MEMBERNOTFOUND;
        }
        const std::wstring member = kMembers[id - 1];
        if (flags & DISPATCH_PROPERTYPUT) {
            return put(member, params, info);
        }
        const std::wstring call = (role_ == Role::Collection ? collection_name() + L"."
                                   : role_ == Role::Document ? std::wstring(L"Document.")
                                                             : std::wstring()) +
                                  member;
        const bool property = member == L"Visible" || member == L"DisplayAlerts" || member == L"Name" ||
                              member == collection_name();
        // The order counts: log first, then hang, then fail, then act. The log therefore shows
        // calls that never return, and a member told to fail has no other effect, so a failing
        // SaveAs writes no file.
        log_line((property ? L"get " : L"") + call + describe_args(params));
        if (member == g_hang) {
            // Longer than the 4 minutes end_later() waits, so the process ends before this
            // returns. Meanwhile the thread handles no messages, WM_CLOSE included.
            Sleep(5 * 60 * 1000);
        }
        if (member == g_fail) {
            return raise(info, L"文档已损坏，无法完成“" + member + L"”。");
        }
        if (result) {
            VariantInit(result);
        }
        if (member == L"Visible" || member == L"DisplayAlerts") {
            return give_int(result, member == L"Visible" ? visible_ : alerts_);
        }
        if (member == L"Name") {
            if (result) {
                result->vt = VT_BSTR;
                result->bstrVal = SysAllocString(source_.c_str());
            }
            return S_OK;
        }
        if (member == collection_name()) {
            return give(result, new Object(Role::Collection, std::wstring()));
        }
        if (member == L"Add") {
            return give(result, new Object(Role::Document, L"(blank)"));
        }
        if (member == L"Open" || member == L"OpenNoRepairDialog") {
            // Arguments arrive last first, so the path, the caller's first, sits at cArgs - 1.
            // Only a plain BSTR is accepted.
            if (!params || params->cArgs < 1 || params->rgvarg[params->cArgs - 1].vt != VT_BSTR) {
                if (bad_arg && params) {
                    *bad_arg = params->cArgs - 1;  // the first argument, counted from the end
                }
                return DISP_E_TYPEMISMATCH;
            }
            const VARIANT& path = params->rgvarg[params->cArgs - 1];
            const std::wstring source(path.bstrVal, SysStringLen(path.bstrVal));
            // With C:\docs\a.docx and flavour word the title becomes "a.docx - Word"; a name
            // without a slash is used whole. The file itself is neither opened nor checked, so a
            // path to nothing succeeds too.
            const size_t slash = source.find_last_of(L"\\/");
            SetWindowTextW(
                g_window,
                (source.substr(slash == std::wstring::npos ? 0 : slash + 1) + L" - " + ending()).c_str());
            return give(result, new Object(Role::Document, source));
        }
        if (member == L"SaveAs") {
            if (!params || params->cArgs < 1 || params->rgvarg[params->cArgs - 1].vt != VT_BSTR) {
                if (bad_arg && params) {
                    *bad_arg = params->cArgs - 1;  // the first argument, counted from the end
                }
                return DISP_E_TYPEMISMATCH;
            }
            const VARIANT& path = params->rgvarg[params->cArgs - 1];
            const std::wstring target(path.bstrVal, SysStringLen(path.bstrVal));
            // Records the request in place of a real document, for example "word SaveAs
            // BSTR:C:\out.pdf I4:1 of C:\docs\a.docx"; an existing file is replaced.
            const std::wstring content = g_flavour + L" SaveAs" + describe_args(params) + L" of " + source_;
            if (!append_file(target, utf8(content), GENERIC_WRITE, CREATE_ALWAYS)) {
                return raise(info, L"无法写入文件：" + target);
            }
            return S_OK;
        }
        if (member == L"Close") {
            return S_OK;
        }
        return DISP_E_MEMBERNOTFOUND;
    }

  private:
    virtual ~Object() = default;

    HRESULT put(const std::wstring& member, DISPPARAMS* params, EXCEPINFO* info) {
        if (role_ != Role::Application || (member != L"Visible" && member != L"DisplayAlerts")) {
            return DISP_E_MEMBERNOTFOUND;
        }
        // A property write carries its new value as one argument named DISPID_PROPERTYPUT; other
        // shapes are logged and refused.
        if (!params || params->cArgs != 1 || params->cNamedArgs != 1 ||
            params->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT) {
            log_line(L"put " + member + L" without its named argument");
            return DISP_E_PARAMNOTOPTIONAL;
        }
        log_line(L"put " + member + describe_args(params));
        if (member == g_fail) {
            return raise(info, L"无法设置“" + member + L"”。");
        }
        VARIANT value;
        VariantInit(&value);
        // Turns BOOL and other numeric types into a long, so writing VARIANT_TRUE makes a later
        // read return -1. A value that cannot be converted leaves the old one in place.
        if (SUCCEEDED(VariantChangeType(&value, &params->rgvarg[0], 0, VT_I4))) {
            (member == L"Visible" ? visible_ : alerts_) = value.lVal;
        }
        return S_OK;
    }

    // Takes over the object's first reference: it goes to the caller, or is released here, which
    // deletes the object, when no result is wanted.
    static HRESULT give(VARIANT* result, Object* object) {
        if (!result) {
            object->Release();
            return S_OK;
        }
        result->vt = VT_DISPATCH;
        result->pdispVal = object;  // the new object's first reference
        return S_OK;
    }

    static HRESULT give_int(VARIANT* result, long value) {
        if (result) {
            result->vt = VT_I4;
            result->lVal = value;
        }
        return S_OK;
    }

    LONG refs_ = 1;
    Role role_;
    std::wstring source_;
    long visible_ = 1;
    long alerts_ = -1;
};

Object* g_application = nullptr;

class Factory : public IClassFactory {
  public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
            *out = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // The factory is a static that lives as long as the process, so the counts are constant and
    // QueryInterface takes no reference.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** out) override {
        if (outer) {
            return CLASS_E_NOAGGREGATION;
        }
        // Hands out the same application object each time, with a reference added by
        // QueryInterface; a property set through one pointer is seen through the others.
        return g_application->QueryInterface(riid, out);
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

// WM_CLOSE destroys the window, WM_DESTROY posts the quit message, and that ends the loop in
// wWinMain, which then revokes the registrations.
LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_CLOSE:
            log_line(L"WM_CLOSE");
            DestroyWindow(hwnd);
            return 0;
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcW(hwnd, message, wparam, lparam);
    }
}

// Runs on its own thread, so it ends the process with code 9 even when the main thread is stuck in
// a call.
DWORD WINAPI end_later(void*) {
    Sleep(4 * 60 * 1000);
    ExitProcess(9);
}

// The character after the name has to be =, so --log does not match a longer option that begins
// the same. The first match wins, and a missing option reads like one with an empty value.
std::wstring option(int argc, wchar_t** argv, const wchar_t* name) {
    const size_t n = std::wcslen(name);
    for (int i = 1; i < argc; ++i) {
        if (std::wcsncmp(argv[i], name, n) == 0 && argv[i][n] == L'=') {
            return argv[i] + n + 1;
        }
    }
    return std::wstring();
}

bool flag(int argc, wchar_t** argv, const wchar_t* name) {
    for (int i = 1; i < argc; ++i) {
        if (std::wcscmp(argv[i], name) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    // Started before anything else, so the time limit covers every later step. Closing the handle
    // does not stop the thread.
    HANDLE ender = CreateThread(nullptr, 0, &end_later, nullptr, 0, nullptr);
    if (ender) {
        CloseHandle(ender);
    }
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv) {
        return 2;
    }
    g_flavour = option(argc, argv, L"--flavour");
    g_log_path = option(argc, argv, L"--log");
    g_hang = option(argc, argv, L"--hang");
    g_fail = option(argc, argv, L"--fail");
    g_no_answer = flag(argc, argv, L"--no-answer");
    CLSID clsid{};
    std::wstring clsid_text = option(argc, argv, L"--clsid");
    if (g_flavour.empty() || g_log_path.empty() || FAILED(CLSIDFromString(clsid_text.data(), &clsid))) {
        return 2;
    }
    log_line(g_no_answer ? L"start no-answer" : L"start");

    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
        return 3;
    }
    WNDCLASSW wc{};
    wc.lpfnWndProc = &window_proc;
    wc.hInstance = instance;
    wc.lpszClassName = L"LumadexFakeOffice";
    RegisterClassW(&wc);
    const std::wstring blank = collection_name() == L"Workbooks"       ? L"工作簿1"
                               : collection_name() == L"Presentations" ? L"演示文稿1"
                                                                       : L"文档1";
    // Created without WS_VISIBLE and never shown, yet it can be found by its title.
    g_window = CreateWindowExW(0, wc.lpszClassName, (blank + L" - " + ending()).c_str(), WS_OVERLAPPEDWINDOW,
                               CW_USEDEFAULT, CW_USEDEFAULT, 200, 100, nullptr, nullptr, instance, nullptr);
    if (!g_window) {
        return 4;
    }

    g_application = new Object(Role::Application, L"Lumadex fake office");
    static Factory factory;
    DWORD class_cookie = 0;
    // With --no-answer the class is left out and `class_cookie` stays 0, so a client can reach the
    // object only through the running object table. REGCLS_SINGLEUSE lets one activation use this
    // process; the next starts another.
    if (!g_no_answer && FAILED(CoRegisterClassObject(clsid, &factory, CLSCTX_LOCAL_SERVER, REGCLS_SINGLEUSE,
                                                     &class_cookie))) {
        return 5;
    }
    DWORD running_cookie = 0;
    if (FAILED(RegisterActiveObject(g_application, clsid, ACTIVEOBJECT_STRONG, &running_cookie))) {
        return 6;
    }
    log_line(L"registered");

    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    // The table's strong reference goes first, then the class, then the reference from `new`, all
    // while COM is still initialised.
    RevokeActiveObject(running_cookie, nullptr);
    if (class_cookie) {
        CoRevokeClassObject(class_cookie);
    }
    g_application->Release();
    CoUninitialize();
    return 0;
}
