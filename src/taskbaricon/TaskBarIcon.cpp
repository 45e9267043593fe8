/*
 * Keeps a notification-area icon alive on a hidden window. The constructor builds window, font,
 * menu and icon in that order, and the window's messages then drive the rest: window_proc finds
 * the object through the window's user data, and handle passes mouse events to the callbacks or
 * the pop-up menu, and command ids through the id map to an option's action. In the iconic style
 * the id also travels as item data to the measuring and drawing handlers. Balloons run on a
 * separate thread that shares a small locked state with the object. release tears everything down,
 * after a failed constructor as well as from the destructor.
 */
#include "taskbaricon/TaskBarIcon.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cwchar>
#include <stdexcept>
#include <utility>

#include "platform/win32/win32_api.h"

namespace taskbaricon {

// The label text itself marks a separator, so an ordinary row cannot carry this label.
const char kSeparatorLabel[] = "分隔符";

namespace {

const wchar_t kWindowClass[] = L"TaskBarIconDemo";

// Balloon threads read this as well as the window's thread, hence the atomic.
std::atomic<NotifyIconCall> g_notify_icon{nullptr};

// The pointer is loaded once, so the null test and the call see the same value even if it is
// replaced in between.
BOOL notify_icon(DWORD message, NOTIFYICONDATAW* data) {
    const NotifyIconCall call = g_notify_icon.load();
    return call ? call(message, data) : Shell_NotifyIconW(message, data);
}

// Copies `text` into a fixed field, cut to fit (never in the middle of a surrogate pair).
template <size_t N>
void copy_field(wchar_t (&field)[N], const std::wstring& text) {
    // One unit is kept for the terminator: a field of 128 takes at most 127 units of text.
    size_t n = std::min(text.size(), N - 1);
    // Only a cut can split a pair. If the last unit kept is a high surrogate, its low half was cut
    // off, so it is dropped too: 127 units become 126.
    if (n > 0 && n < text.size() && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF) {
        --n;
    }
    std::wmemcpy(field, text.data(), n);
    field[n] = L'\0';
}

// The shell knows the icon by window and id together, so adding, changing and deleting must start
// from this same pair. The rest is zero until the caller fills it and names the valid fields in
// uFlags.
NOTIFYICONDATAW icon_data(HWND hwnd) {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = hwnd;
    data.uID = kTrayIconId;
    return data;
}

// A callback must never let an exception unwind through the system's window procedure.
void run_action(const Action& action, const char* what) {
    // Calling an empty std::function would throw; inert rows and unset click callbacks end here
    // quietly.
    if (!action) {
        return;
    }
    try {
        action();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "托盘%s执行失败：%s\n", what, e.what());
    } catch (...) {
        std::fprintf(stderr, "托盘%s执行失败：未知错误\n", what);
    }
}

// Walks the sub-menus too. Handles are nulled once destroyed, so a second pass over the same
// options does nothing.
void destroy_icons(MenuOptions& options) {
    for (MenuOption& option : options) {
        if (option.icon_handle) {
            DestroyIcon(option.icon_handle);
            option.icon_handle = nullptr;
        }
        destroy_icons(option.submenu);
    }
}

}  // namespace

// What a balloon thread shares with its TaskBarIcon. The thread holds its own reference, so a
// thread that cannot be joined in time can be left to finish on its own.
struct TaskBarIcon::Balloon {
    // Guards the three fields below.
    std::mutex mutex;
    // Signalled in both directions: release sets stop to wake the balloon's thread, and that
    // thread clears active to wake release or a waiting ShowToast.
    std::condition_variable changed;
    bool stop = false;    // the TaskBarIcon is going away: end the wait now
    bool active = false;  // the thread of the last balloon is running
    int duration = 0;     // seconds the last balloon's thread stays alive
};

MenuOption MenuOption::item(std::string label, std::string icon, Action action, int id) {
    MenuOption o;
    o.label = std::move(label);
    o.icon = std::move(icon);
    o.action = std::move(action);
    o.id = id;
    return o;
}

MenuOption MenuOption::separator(int id) {
    MenuOption o;
    o.label = kSeparatorLabel;
    o.id = id;
    return o;
}

// No action is set, because a row that opens a sub-menu sends no command. With empty `options`,
// build_menu makes it a plain row.
MenuOption MenuOption::menu(std::string label, std::string icon, std::vector<MenuOption> options, int id) {
    MenuOption o;
    o.label = std::move(label);
    o.icon = std::move(icon);
    o.submenu = std::move(options);
    o.id = id;
    return o;
}

TaskBarIcon::TaskBarIcon(const std::string& icon, const std::string& hover_text, MenuStyle menu_style,
                         MenuOptions menu_options, Action left_click, Action double_click, int icon_x_pad)
    : icon_path_(platform::win32::to_wide_lossy(icon)),
      hover_text_(platform::win32::to_wide_lossy(hover_text)),
      menu_style_(menu_style),
      menu_options_(std::move(menu_options)),
      left_click_(std::move(left_click)),
      double_click_(std::move(double_click)),
      icon_x_pad_(std::max(0, icon_x_pad)),
      balloon_(std::make_shared<Balloon>()) {
    const HINSTANCE instance = GetModuleHandleW(nullptr);

    // 1. Explorer broadcasts this when it (re)starts: the icon must then be added again.
    taskbar_created_ = RegisterWindowMessageW(L"TaskbarCreated");

    // 2. A second TaskBarIcon of the process finds the class registered: that is fine.
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_VREDRAW | CS_HREDRAW;
    wc.lpfnWndProc = &TaskBarIcon::window_proc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    // Win32 takes a system colour as a class brush when one is added to its index, which keeps
    // colour 0 distinct from a null brush.
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1));
    wc.lpszClassName = kWindowClass;
    // The result is not tested: if the class is really missing, creating the window below fails
    // and throws.
    RegisterClassExW(&wc);

    try {
        // 3. The hidden window; never shown.
        hwnd_ = CreateWindowExW(0, kWindowClass, kWindowClass, WS_OVERLAPPED | WS_SYSMENU, 0, 0,
                                CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, instance, this);
        if (!hwnd_) {
            throw std::runtime_error("无法创建托盘窗口（" + platform::win32::error_text(GetLastError()) +
                                     "）");
        }
        UpdateWindow(hwnd_);
        // An elevated process would otherwise never hear that Explorer restarted.
        if (taskbar_created_ != 0) {
            ChangeWindowMessageFilterEx(hwnd_, taskbar_created_, MSGFLT_ALLOW, nullptr);
        }

        // 4. The menu font and the size of a menu icon.
        NONCLIENTMETRICSW metrics{};
        metrics.cbSize = sizeof metrics;
        if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) {
            font_menu_ = CreateFontIndirectW(&metrics.lfMenuFont);
            font_owned_ = font_menu_ != nullptr;
        }
        // The stock font belongs to the system. font_owned_ stays false for it, so release does
        // not delete it.
        if (!font_menu_) {
            font_menu_ = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
        }
        // Rows are SM_CYMENU high and icons are drawn 2 pixels below the top, so taking off 4
        // leaves 2 pixels beneath as well: a metric of 20 gives a 16-pixel icon.
        menu_icon_height_ = GetSystemMetrics(SM_CYMENU) - 4;
        menu_icon_width_ = menu_icon_height_;

        // 5. The menu.
        menu_ = CreatePopupMenu();
        if (!menu_) {
            throw std::runtime_error("无法创建托盘菜单（" + platform::win32::error_text(GetLastError()) +
                                     "）");
        }
        build_menu(menu_, menu_options_);

        // 6. The icon itself.
        if (!icon_path_.empty() && GetFileAttributesW(icon_path_.c_str()) != INVALID_FILE_ATTRIBUTES) {
            icon_ = static_cast<HICON>(
                LoadImageW(nullptr, icon_path_.c_str(), IMAGE_ICON, 0, 0, LR_LOADFROMFILE | LR_DEFAULTSIZE));
            // Only an icon loaded from the file is ours to destroy; the fallback below is a shared
            // system icon.
            icon_owned_ = icon_ != nullptr;
        }
        if (!icon_) {
            icon_ = LoadIconW(nullptr, IDI_APPLICATION);
        }
    } catch (...) {
        // The destructor does not run for an object whose constructor threw, so what was created
        // so far must be released here.
        release();
        throw;
    }

    // 7. Without a taskbar this fails; the icon then comes with the taskbar's announcement.
    DoCreateIcons();
}

TaskBarIcon::~TaskBarIcon() {
    release();
}

// Tests each handle before using it, so it also works on a half-built object.
void TaskBarIcon::release() {
    // A balloon still waiting out its duration ends now. Its thread only holds the shared state, so
    // if it is stuck in the shell's call it is left to finish on its own.
    std::unique_lock<std::mutex> lock(balloon_->mutex);
    // From now on ShowToast refuses new balloons, so no new thread can start behind this wait.
    balloon_->stop = true;
    balloon_->changed.notify_all();
    // Waiting gives up the lock, which the balloon's thread needs to clear active. With no balloon
    // running the condition already holds and this returns at once.
    const bool ended =
        balloon_->changed.wait_for(lock, std::chrono::seconds(5), [this] { return !balloon_->active; });
    lock.unlock();
    if (balloon_thread_.joinable()) {
        if (ended) {
            balloon_thread_.join();
        } else {
            // Destroying a std::thread that is still joinable would terminate the program.
            balloon_thread_.detach();
        }
    }

    if (hwnd_) {
        // From here on the window's messages no longer reach this object.
        SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
        // With the pointer cleared, the WM_DESTROY sent below does not reach OnDestroy, so
        // destroying the object posts no quit message. The icon is deleted while its window, half
        // of its identity, still exists.
        NOTIFYICONDATAW data = icon_data(hwnd_);
        notify_icon(NIM_DELETE, &data);
        // Only the creating thread can destroy the window; from another thread, that thread's
        // pump does it.
        if (!DestroyWindow(hwnd_)) {
            // window_proc finds no object any more, so WM_CLOSE falls to DefWindowProcW, which
            // destroys the window on its own thread.
            PostMessageW(hwnd_, WM_CLOSE, 0, 0);
        }
        hwnd_ = nullptr;
    }
    if (menu_) {
        DestroyMenu(menu_);  // sub-menus go with it
        menu_ = nullptr;
    }
    if (font_menu_ && font_owned_) {
        DeleteObject(font_menu_);
    }
    font_menu_ = nullptr;
    if (icon_ && icon_owned_) {
        DestroyIcon(icon_);
    }
    icon_ = nullptr;
    // Every option, not the id map: an id given twice leaves only one of its options in the map.
    destroy_icons(menu_options_);
    // The map points into menu_options_, whose icons are now gone.
    menu_item_map_.clear();
}

// Inserts each row at position 0, so the last option ends up on top. The id map keeps pointers to
// the options themselves, so neither `options` nor a sub-menu vector may be resized or moved
// afterwards.
void TaskBarIcon::build_menu(HMENU menu, MenuOptions& options) {
    const bool iconic = menu_style_ == MenuStyle::iconic;
    for (MenuOption& option : options) {
        // Rows of sub-menus share this one map; a repeated id leaves the option visited last.
        menu_item_map_[option.id] = &option;

        // An option that arrives with a handle keeps it, and release destroys it like a loaded
        // one.
        if (iconic && !option.icon.empty() && !option.icon_handle) {
            option.icon_handle = static_cast<HICON>(
                LoadImageW(nullptr, platform::win32::to_wide_lossy(option.icon).c_str(), IMAGE_ICON,
                           GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), LR_LOADFROMFILE));
        }

        MENUITEMINFOW info{};
        info.cbSize = sizeof info;
        info.fMask = MIIM_ID | MIIM_FTYPE;
        info.wID = static_cast<UINT>(option.id);
        // Declared outside the branch because dwTypeData points into it until the insertion below.
        std::wstring label;
        if (option.is_separator()) {
            info.fType = MFT_SEPARATOR;
        } else {
            label = platform::win32::to_wide_lossy(option.label);
            info.fMask |= MIIM_STRING;
            info.dwTypeData = label.data();
            info.fType = iconic ? MFT_OWNERDRAW : MFT_STRING;
            if (iconic) {
                info.fMask |= MIIM_DATA;
                // Comes back as itemData in OnMeasureItem and OnDrawItem, which look the option up
                // by it.
                info.dwItemData = static_cast<ULONG_PTR>(option.id);
            }
            if (!option.submenu.empty()) {
                // When this fails the row is still inserted, without its sub-menu.
                HMENU sub = CreatePopupMenu();
                if (sub) {
                    build_menu(sub, option.submenu);
                    info.fMask |= MIIM_SUBMENU;
                    info.hSubMenu = sub;
                }
            }
        }
        // An inserted sub-menu is destroyed with its parent. If the insertion fails it has no
        // parent, so it must be destroyed here.
        if (!InsertMenuItemW(menu, 0, TRUE, &info) && info.hSubMenu) {
            DestroyMenu(info.hSubMenu);
        }
    }
}

const MenuOption* TaskBarIcon::option(int id) const {
    const auto it = menu_item_map_.find(id);
    return it == menu_item_map_.end() ? nullptr : it->second;
}

// Runs at construction and again when the taskbar announces itself, so it builds the request from
// stored members alone.
bool TaskBarIcon::DoCreateIcons() {
    NOTIFYICONDATAW data = icon_data(hwnd_);
    data.uFlags = NIF_ICON | NIF_MESSAGE | NIF_TIP;
    data.uCallbackMessage = kTrayCallbackMessage;
    data.hIcon = icon_;
    copy_field(data.szTip, hover_text_);
    return notify_icon(NIM_ADD, &data) != FALSE;
}

bool TaskBarIcon::ShowToast(const std::string& title, const std::string& msg, int duration) {
    std::lock_guard<std::mutex> toast(toast_mutex_);
    // A negative duration becomes 0. The upper bound of one day, 86400 seconds, also keeps the
    // milliseconds below at 86,400,000, well inside a 32-bit UINT.
    duration = std::clamp(duration, 0, 24 * 3600);
    {
        std::unique_lock<std::mutex> lock(balloon_->mutex);
        if (balloon_->stop) {
            return false;
        }
        if (balloon_->active) {
            // This is the earlier balloon's duration, not the one asked for now.
            if (balloon_->duration > 0) {
                return false;
            }
            // A balloon without duration is only finishing its call: wait for it rather than drop
            // this one, unless the shell does not answer.
            if (!balloon_->changed.wait_for(lock, std::chrono::seconds(2),
                                            [this] { return !balloon_->active; })) {
                return false;
            }
        }
        // Claimed under the lock before the thread exists, so release and notification_active see
        // the balloon from this moment.
        balloon_->active = true;
        balloon_->duration = duration;
    }
    // Assigning to a std::thread that is still joinable would terminate the program, so the
    // finished one is joined first.
    if (balloon_thread_.joinable()) {
        balloon_thread_.join();  // already ended
    }

    NOTIFYICONDATAW data = icon_data(hwnd_);
    data.uFlags = NIF_INFO;
    copy_field(data.szInfo, platform::win32::to_wide_lossy(msg));
    copy_field(data.szInfoTitle, platform::win32::to_wide_lossy(title));
    data.uTimeout = static_cast<UINT>(duration) * 1000;
    try {
        // The thread gets its own copy of the request and a reference to the shared state, and
        // never touches the TaskBarIcon, which may be gone before it ends.
        balloon_thread_ = std::thread([state = balloon_, data, duration]() mutable {
            // Called without the lock, so a slow shell does not block notification_active or the
            // timed waits.
            notify_icon(NIM_MODIFY, &data);
            std::unique_lock<std::mutex> lock(state->mutex);
            // The predicate is tested before sleeping, so a stop set during the shell's call is
            // not missed. A duration of 0 passes straight through.
            state->changed.wait_for(lock, std::chrono::seconds(duration), [&] { return state->stop; });
            state->active = false;
            state->changed.notify_all();
        });
    } catch (const std::exception&) {
        // No thread will clear the flag now; left set, it would make later balloons look blocked
        // by this one.
        std::lock_guard<std::mutex> lock(balloon_->mutex);
        balloon_->active = false;
        return false;
    }
    // True means the thread was started; the shell's own answer is not passed on.
    return true;
}

bool TaskBarIcon::notification_active() const {
    std::lock_guard<std::mutex> lock(balloon_->mutex);
    return balloon_->active;
}

void TaskBarIcon::OnDestroy() {
    NOTIFYICONDATAW data = icon_data(hwnd_);
    notify_icon(NIM_DELETE, &data);
    PostQuitMessage(0);
}

LRESULT CALLBACK TaskBarIcon::window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    // WM_NCCREATE carries the `this` given to CreateWindowExW. Messages that come earlier find no
    // object and take the default handling. Those that follow during creation reach handle before
    // hwnd_ is assigned, which is why it is given the handle as a parameter.
    if (msg == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<TaskBarIcon*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    return self ? self->handle(hwnd, msg, wparam, lparam) : DefWindowProcW(hwnd, msg, wparam, lparam);
}

LRESULT TaskBarIcon::handle(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    // The number is known only at run time, so it cannot be a case label. Zero means registration
    // failed and must be excluded: WM_NULL is 0, and OnTaskbarNotify posts one after each menu.
    if (taskbar_created_ != 0 && msg == taskbar_created_) {
        DoCreateIcons();  // OnRestart
        return 0;
    }
    switch (msg) {
        case WM_DESTROY:
            OnDestroy();
            return 0;
        case WM_COMMAND:
            OnCommand(LOWORD(wparam));
            return 0;
        case kTrayCallbackMessage:
            return OnTaskbarNotify(lparam);
        case WM_MEASUREITEM: {
            auto* item = reinterpret_cast<MEASUREITEMSTRUCT*>(lparam);
            if (item && item->CtlType == ODT_MENU) {
                OnMeasureItem(item);
                return TRUE;
            }
            break;
        }
        case WM_DRAWITEM: {
            const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lparam);
            if (item && item->CtlType == ODT_MENU) {
                OnDrawItem(item);
                return TRUE;
            }
            break;
        }
        default:
            break;
    }
    return DefWindowProcW(hwnd, msg, wparam, lparam);
}

void TaskBarIcon::OnCommand(int id) {
    if (const MenuOption* o = option(id)) {
        run_action(o->action, "菜单项");
    }
}

LRESULT TaskBarIcon::OnTaskbarNotify(LPARAM lparam) {
    // The low word of lparam is the mouse message that happened over the icon.
    switch (LOWORD(lparam)) {
        case WM_LBUTTONUP:
            // Runs on the button's release without waiting to see whether a double click follows.
            run_action(left_click_, "单击");
            break;
        case WM_LBUTTONDBLCLK:
            run_action(double_click_, "双击");
            break;
        case WM_RBUTTONUP: {
            POINT at{};
            GetCursorPos(&at);
            // Without the foreground the menu would not close when the user clicks elsewhere.
            SetForegroundWindow(hwnd_);
            // Returns once the menu has closed, running its own message loop meanwhile. The chosen
            // row arrives separately as WM_COMMAND at hwnd_.
            TrackPopupMenu(menu_, TPM_LEFTALIGN, at.x, at.y, 0, hwnd_, nullptr);
            // An empty message makes the window's thread switch tasks after the menu, without
            // which the next menu may close as soon as it opens.
            PostMessageW(hwnd_, WM_NULL, 0, 0);
            break;
        }
        default:
            break;
    }
    return 1;
}

void TaskBarIcon::OnMeasureItem(MEASUREITEMSTRUCT* item) {
    const MenuOption* o = option(static_cast<int>(item->itemData));
    if (!o) {
        return;
    }
    // A row without a label is just its icon, so it takes the icon's size.
    if (o->label.empty()) {
        item->itemWidth = static_cast<UINT>(menu_icon_width_);
        item->itemHeight = static_cast<UINT>(menu_icon_height_);
        return;
    }
    const std::wstring label = platform::win32::to_wide_lossy(o->label);
    SIZE extent{};
    if (HDC dc = GetDC(hwnd_)) {
        // Measured in the font OnDrawItem draws with, or the text would not fit its row. The old
        // font goes back before the DC is released.
        const HGDIOBJ old = SelectObject(dc, font_menu_);
        GetTextExtentPoint32W(dc, label.c_str(), static_cast<int>(label.size()), &extent);
        SelectObject(dc, old);
        ReleaseDC(hwnd_, dc);
    }
    // Must cover the layout in OnDrawItem: text of 60 with a check mark of 15, an icon of 16 and a
    // pad of 7 makes 98.
    item->itemWidth =
        static_cast<UINT>(extent.cx + GetSystemMetrics(SM_CXMENUCHECK) + menu_icon_width_ + icon_x_pad_);
    item->itemHeight = static_cast<UINT>(GetSystemMetrics(SM_CYMENU));
}

void TaskBarIcon::OnDrawItem(const DRAWITEMSTRUCT* item) {
    const MenuOption* o = option(static_cast<int>(item->itemData));
    if (!o) {
        return;
    }
    const HDC dc = item->hDC;
    const RECT& rect = item->rcItem;
    if (o->label.empty()) {
        // The icon is stretched over the whole row here, not drawn at the menu icon size.
        if (o->icon_handle) {
            DrawIconEx(dc, rect.left, rect.top, o->icon_handle, rect.right - rect.left,
                       rect.bottom - rect.top, 0, nullptr, DI_NORMAL);
        }
        return;
    }
    const bool selected = (item->itemState & ODS_SELECTED) != 0;
    COLORREF old_text = 0;
    COLORREF old_background = 0;
    if (selected) {
        old_text = SetTextColor(dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
        old_background = SetBkColor(dc, GetSysColor(COLOR_HIGHLIGHT));
    }
    // Half the pad goes on each side of the icon. With a pad of 7 that is 3: from rect.left 0 and
    // a check mark of 15, the icon starts at 18 and the text at 18 + 16 + 3 = 37.
    const int pad = icon_x_pad_ / 2;
    const int icon_left = rect.left + GetSystemMetrics(SM_CXMENUCHECK) + pad;
    const int text_left = icon_left + menu_icon_width_ + pad;
    const std::wstring label = platform::win32::to_wide_lossy(o->label);
    const HGDIOBJ old_font = SelectObject(dc, font_menu_);
    // ETO_OPAQUE fills the whole row with the background colour, so the icon has to be drawn after
    // the text.
    ExtTextOutW(dc, text_left, rect.top + 2, ETO_OPAQUE, &rect, label.c_str(),
                static_cast<UINT>(label.size()), nullptr);
    SelectObject(dc, old_font);
    if (o->icon_handle) {
        DrawIconEx(dc, icon_left, rect.top + 2, o->icon_handle, menu_icon_width_, menu_icon_height_, 0,
                   nullptr, DI_NORMAL);
    }
    // The DC is lent by the system for this one row, so its colours are put back.
    if (selected) {
        SetTextColor(dc, old_text);
        SetBkColor(dc, old_background);
    }
}

// The ids are the command ids that lead back to these actions. Separators need distinct ids too,
// since they sit in the same id map.
MenuOptions program_menu(const ProgramMenuActions& actions, const std::optional<std::string>& promote_label,
                         const std::string& icon_dir) {
    // With icon_dir "res", "exit.ico" becomes "res\exit.ico".
    const auto icon = [&icon_dir](const char* name) {
        return icon_dir.empty() ? std::string(name) : icon_dir + "\\" + name;
    };
    MenuOptions options;
    options.push_back(MenuOption::item("退出", icon("exit.ico"), actions.exit, 1));
    options.push_back(MenuOption::item("重新启动", icon("update.ico"), actions.restart, 9));
    options.push_back(MenuOption::separator(111));
    options.push_back(MenuOption::item("检查更新", icon("update.ico"), actions.update, 4));
    options.push_back(MenuOption::item("帮助", icon("help.ico"), actions.help, 3));
    options.push_back(MenuOption::separator(333));
    options.push_back(MenuOption::item("开源地址", icon("help.ico"), actions.project_page, 8));
    if (promote_label) {
        options.push_back(MenuOption::item(*promote_label, icon("help.ico"), actions.promote, 10));
    }
    options.push_back(MenuOption::separator(222));
    options.push_back(MenuOption::item("设置", icon("home.ico"), actions.setting, 2));
    return options;
}

int run_message_pump() {
    MSG msg{};
    for (;;) {
        // Despite its type, the result has three cases: 0 for WM_QUIT, -1 for failure, anything
        // else for a message. Testing it as a plain boolean would dispatch a stale message on
        // failure and loop on.
        const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0) {
            // wParam holds the code given to PostQuitMessage, which is 0 when OnDestroy posted it.
            return static_cast<int>(msg.wParam);
        }
        if (got == -1) {
            return -1;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

void set_notify_icon_call(NotifyIconCall call) {
    g_notify_icon.store(call);
}

}  // namespace taskbaricon
