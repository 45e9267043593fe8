// The notification-area icon: its hidden window, the menu read back from the system, commands and
// mouse events, owner-drawn rows, balloons, removal, and the icon coming back after Explorer
// restarts. Each icon lives on a thread of its own that runs the component's message pump, as in
// the program. Every Shell_NotifyIconW call is recorded and passed on to the real one.
#include <doctest.h>
#include <windows.h>
// clang-format off
#include <shellapi.h>
// clang-format on

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/win32_api.h"
#include "taskbaricon/TaskBarIcon.h"

using taskbaricon::MenuOption;
using taskbaricon::MenuOptions;
using taskbaricon::MenuStyle;
using taskbaricon::TaskBarIcon;

namespace {

struct NotifyCall {
    DWORD message = 0;
    HWND hwnd = nullptr;
    UINT id = 0;
    UINT flags = 0;
    UINT callback = 0;
    HICON icon = nullptr;
    std::wstring tip, info, info_title;
    BOOL result = FALSE;
};

std::mutex g_calls_mutex;
std::vector<NotifyCall> g_calls;

BOOL WINAPI record_notify(DWORD message, PNOTIFYICONDATAW data) {
    NotifyCall call;
    call.message = message;
    call.hwnd = data->hWnd;
    call.id = data->uID;
    call.flags = data->uFlags;
    call.callback = data->uCallbackMessage;
    call.icon = data->hIcon;
    call.tip = data->szTip;
    call.info = data->szInfo;
    call.info_title = data->szInfoTitle;
    call.result = Shell_NotifyIconW(message, data);
    std::lock_guard<std::mutex> lock(g_calls_mutex);
    g_calls.push_back(call);
    return call.result;
}

// Records the calls for the length of a test case.
struct Recording {
    Recording() {
        std::lock_guard<std::mutex> lock(g_calls_mutex);
        g_calls.clear();
        taskbaricon::set_notify_icon_call(&record_notify);
    }
    ~Recording() { taskbaricon::set_notify_icon_call(nullptr); }
    std::vector<NotifyCall> calls(DWORD message, HWND hwnd) const {
        std::lock_guard<std::mutex> lock(g_calls_mutex);
        std::vector<NotifyCall> out;
        for (const NotifyCall& c : g_calls) {
            if (c.message == message && c.hwnd == hwnd) {
                out.push_back(c);
            }
        }
        return out;
    }
};

// A TaskBarIcon made and pumped on a thread of its own.
class Host {
  public:
    explicit Host(std::function<std::unique_ptr<TaskBarIcon>()> make) {
        std::promise<void> ready;
        std::future<void> made = ready.get_future();
        thread_ = std::thread([this, make = std::move(make), &ready] {
            thread_id_ = GetCurrentThreadId();
            try {
                icon_ = make();
            } catch (const std::exception& e) {
                error_ = e.what();
            }
            ready.set_value();
            if (icon_) {
                pump_result_ = taskbaricon::run_message_pump();
            }
            icon_.reset();
            done_ = true;
        });
        made.wait();
        REQUIRE_MESSAGE(icon_ != nullptr, error_);
    }
    ~Host() { quit(); }

    TaskBarIcon& icon() { return *icon_; }
    HWND hwnd() const { return icon_ ? icon_->window() : nullptr; }
    DWORD thread_id() const { return thread_id_; }
    LRESULT send(UINT msg, WPARAM wparam, LPARAM lparam) { return SendMessageW(hwnd(), msg, wparam, lparam); }

    // Whether the pump ended by itself within `ms`.
    bool ended_within(int ms) const {
        for (int waited = 0; waited < ms && !done_; waited += 10) {
            Sleep(10);
        }
        return done_;
    }
    int pump_result() const { return pump_result_; }
    void quit() {
        if (thread_.joinable()) {
            PostThreadMessageW(thread_id_, WM_QUIT, 0, 0);
            thread_.join();
        }
    }

  private:
    std::thread thread_;
    DWORD thread_id_ = 0;
    std::unique_ptr<TaskBarIcon> icon_;
    std::string error_;
    std::atomic<bool> done_{false};
    int pump_result_ = -100;
};

struct Row {
    std::string label;  // "-" for a separator
    UINT id;
    bool operator==(const Row& o) const { return label == o.label && id == o.id; }
};

doctest::String toString(const std::vector<Row>& rows) {
    std::string out;
    for (const Row& r : rows) {
        out += r.label + "#" + std::to_string(r.id) + " ";
    }
    return out.c_str();
}

// The rows of a menu as the system holds them, top to bottom.
std::vector<Row> rows_of(HMENU menu) {
    std::vector<Row> rows;
    const int n = GetMenuItemCount(menu);
    for (int i = 0; i < n; ++i) {
        wchar_t text[256] = {};
        MENUITEMINFOW info{};
        info.cbSize = sizeof info;
        info.fMask = MIIM_FTYPE | MIIM_ID | MIIM_STRING;
        info.dwTypeData = text;
        info.cch = 255;
        REQUIRE(GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info));
        rows.push_back(
            {(info.fType & MFT_SEPARATOR) ? std::string("-") : platform::win32::to_utf8(text), info.wID});
    }
    return rows;
}

std::string temp_dir() {
    wchar_t buffer[MAX_PATH];
    const DWORD n = GetTempPathW(MAX_PATH, buffer);
    return platform::win32::to_utf8(std::wstring(buffer, n));
}

// A 16×16 icon, every pixel opaque pure red.
std::string write_red_icon(const std::string& name) {
    const std::string path = temp_dir() + name;
    std::wstring wpath;
    platform::win32::to_wide(path, &wpath);
    std::vector<unsigned char> bytes;
    const auto u16 = [&bytes](unsigned v) {
        bytes.push_back(static_cast<unsigned char>(v & 0xFF));
        bytes.push_back(static_cast<unsigned char>((v >> 8) & 0xFF));
    };
    const auto u32 = [&u16](unsigned v) {
        u16(v & 0xFFFF);
        u16(v >> 16);
    };
    const unsigned pixels = 16 * 16 * 4, mask = 16 * 4, image = 40 + pixels + mask;
    u16(0), u16(1), u16(1);  // directory: an icon, one image
    bytes.insert(bytes.end(), {16, 16, 0, 0}), u16(1), u16(32), u32(image), u32(22);  // its entry
    u32(40), u32(16), u32(32), u16(1), u16(32), u32(0), u32(pixels), u32(0), u32(0), u32(0), u32(0);
    for (int i = 0; i < 16 * 16; ++i) {
        bytes.insert(bytes.end(), {0, 0, 255, 255});  // blue, green, red, alpha
    }
    bytes.insert(bytes.end(), mask, 0);
    FILE* f = _wfopen(wpath.c_str(), L"wb");
    REQUIRE(f != nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return path;
}

const char kMissingIcon[] = "C:\\no such folder\\logo.ico";

}  // namespace

TEST_CASE("tray: the program's menu, top to bottom, with and without the promoted entry") {
    struct Case {
        const char* name;
        std::optional<std::string> promote;
        std::vector<Row> rows;
    };
    const std::vector<Case> cases{
        {"without promote.txt",
         std::nullopt,
         {{"设置", 2},
          {"-", 222},
          {"开源地址", 8},
          {"-", 333},
          {"帮助", 3},
          {"检查更新", 4},
          {"-", 111},
          {"重新启动", 9},
          {"退出", 1}}},
        {"with promote.txt",
         std::string("合作伙伴 Partner"),
         {{"设置", 2},
          {"-", 222},
          {"合作伙伴 Partner", 10},
          {"开源地址", 8},
          {"-", 333},
          {"帮助", 3},
          {"检查更新", 4},
          {"-", 111},
          {"重新启动", 9},
          {"退出", 1}}},
    };
    for (const Case& c : cases) {
        CAPTURE(c.name);
        Recording recording;
        std::vector<std::string> chosen;
        taskbaricon::ProgramMenuActions actions;
        const auto choose = [&chosen](const char* what) {
            return [&chosen, what] { chosen.push_back(what); };
        };
        actions.exit = choose("exit");
        actions.restart = choose("restart");
        actions.update = choose("update");
        actions.help = choose("help");
        actions.project_page = choose("project");
        actions.promote = choose("promote");
        actions.setting = choose("setting");

        Host host([&] {
            return std::make_unique<TaskBarIcon>(kMissingIcon, "Luma Dex 1.0.0.2", MenuStyle::normal,
                                                 taskbaricon::program_menu(actions, c.promote, "C:\\icons"),
                                                 nullptr, nullptr, 12);
        });
        CHECK(rows_of(host.icon().menu()) == c.rows);

        // Each row's command reaches its own action, on the icon's thread.
        for (const auto& [id, what] : std::vector<std::pair<int, const char*>>{{1, "exit"},
                                                                               {9, "restart"},
                                                                               {4, "update"},
                                                                               {3, "help"},
                                                                               {8, "project"},
                                                                               {10, "promote"},
                                                                               {2, "setting"}}) {
            chosen.clear();
            host.send(WM_COMMAND, MAKEWPARAM(id, 0), 0);
            if (id == 10 && !c.promote) {
                CHECK(chosen.empty());
            } else {
                CHECK(chosen == std::vector<std::string>{what});
            }
        }
        CHECK(host.icon().option(1)->icon == "C:\\icons\\exit.ico");
        CHECK(host.icon().option(2)->icon == "C:\\icons\\home.ico");

        // The icon went to the taskbar with its tip and callback message (the missing file gave the
        // standard application icon).
        const auto added = recording.calls(NIM_ADD, host.hwnd());
        REQUIRE(added.size() == 1);
        CHECK(added[0].result == TRUE);
        CHECK(added[0].id == 0);
        CHECK(added[0].flags == (NIF_ICON | NIF_MESSAGE | NIF_TIP));
        CHECK(added[0].callback == WM_USER + 20);
        CHECK(added[0].tip == L"Luma Dex 1.0.0.2");
        CHECK(added[0].icon == LoadIconW(nullptr, IDI_APPLICATION));
    }
}

TEST_CASE("tray: commands run their option's action, sub-menu rows included") {
    std::vector<int> ran;
    const auto note = [&ran](int id) { return [&ran, id] { ran.push_back(id); }; };
    MenuOptions options{
        MenuOption::item("一", "", note(5), 5),
        MenuOption::menu("更多", "",
                         {MenuOption::item("甲", "", note(21), 21), MenuOption::separator(22),
                          MenuOption::item("乙", "", note(23), 23)},
                         20),
        MenuOption::separator(6),
        MenuOption::item("无动作", "", nullptr, 7),
        MenuOption::item(
            "抛出", "", [] { throw std::runtime_error("boom"); }, 8),
    };
    Host host([&] {
        return std::make_unique<TaskBarIcon>(kMissingIcon, "TaskBarIcon", MenuStyle::normal, options);
    });

    CHECK(rows_of(host.icon().menu()) ==
          std::vector<Row>{{"抛出", 8}, {"无动作", 7}, {"-", 6}, {"更多", 20}, {"一", 5}});
    const HMENU sub = GetSubMenu(host.icon().menu(), 3);
    REQUIRE(sub != nullptr);
    CHECK(rows_of(sub) == std::vector<Row>{{"乙", 23}, {"-", 22}, {"甲", 21}});

    for (int id : {5, 21, 23, 20, 6, 7, 8, 999, 0}) {
        host.send(WM_COMMAND, MAKEWPARAM(id, 0), 0);
    }
    // The sub-menu's own row, separators, a row without action, a failing action and an unknown id
    // run nothing, and the window is still there afterwards.
    CHECK(ran == std::vector<int>{5, 21, 23});
    CHECK(IsWindow(host.hwnd()));
    ran.clear();
    host.send(WM_COMMAND, MAKEWPARAM(5, 0), 0);
    CHECK(ran == std::vector<int>{5});
}

namespace {
// The right-click test closes the menu from a timer on the icon's thread, as a user's click
// elsewhere would.
std::atomic<HWND> g_menu_window{nullptr};
std::atomic<DWORD> g_menu_thread{0};
std::atomic<bool> g_was_in_menu{false};

void CALLBACK close_menu(HWND window, UINT, UINT_PTR timer, DWORD) {
    KillTimer(window, timer);
    GUITHREADINFO gui{};
    gui.cbSize = sizeof gui;
    g_was_in_menu = GetGUIThreadInfo(g_menu_thread, &gui) && (gui.flags & GUI_INMENUMODE) != 0;
    EndMenu();
}
}  // namespace

TEST_CASE("tray: mouse events on the icon") {
    std::atomic<int> left{0}, twice{0};
    std::atomic<bool> arm_closer{false};
    Host host([&] {
        return std::make_unique<TaskBarIcon>(
            kMissingIcon, "TaskBarIcon", MenuStyle::normal,
            MenuOptions{MenuOption::item("退出", "", nullptr, 1)},
            [&] {
                ++left;
                // Runs on the icon's thread, which is where the menu's timer must live.
                if (arm_closer) {
                    SetTimer(g_menu_window, 1, 300, &close_menu);
                }
            },
            [&] { ++twice; });
    });
    const UINT notify = WM_USER + 20;
    CHECK(host.send(notify, 0, WM_LBUTTONUP) == 1);
    CHECK(host.send(notify, 0, WM_LBUTTONDBLCLK) == 1);
    CHECK(host.send(notify, 0, WM_MOUSEMOVE) == 1);
    CHECK(left == 1);
    CHECK(twice == 1);

    // A right click opens the menu and stays in it until it is closed; then the handler returns 1.
    g_menu_window = host.hwnd();
    g_menu_thread = host.thread_id();
    g_was_in_menu = false;
    arm_closer = true;
    host.send(notify, 0, WM_LBUTTONUP);
    const auto started = std::chrono::steady_clock::now();
    CHECK(host.send(notify, 0, WM_RBUTTONUP) == 1);
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    MESSAGE("the menu stayed open for " << waited.count() << " ms");
    CHECK(waited.count() >= 250);
    CHECK(g_was_in_menu);
    // The pump is still alive afterwards.
    CHECK(host.send(notify, 0, WM_LBUTTONDBLCLK) == 1);
    CHECK(twice == 2);
}

TEST_CASE("tray: the hidden window, a second icon in the same process, the icon file") {
    const std::string logo = write_red_icon("lumadex tray 托盘.ico");
    Host first([&] {
        return std::make_unique<TaskBarIcon>(logo, "一", MenuStyle::normal,
                                             MenuOptions{MenuOption::item("甲", "", nullptr, 1)});
    });
    std::vector<int> ran;
    // The class is registered already: the second icon still gets a window of its own that works.
    Host second([&] {
        return std::make_unique<TaskBarIcon>(kMissingIcon, "二", MenuStyle::normal,
                                             MenuOptions{MenuOption::item(
                                                 "乙", "", [&ran] { ran.push_back(1); }, 1)});
    });
    for (Host* host : {&first, &second}) {
        wchar_t name[64] = {}, title[64] = {};
        GetClassNameW(host->hwnd(), name, 64);
        GetWindowTextW(host->hwnd(), title, 64);
        CHECK(std::wstring(name) == L"TaskBarIconDemo");
        CHECK(std::wstring(title) == L"TaskBarIconDemo");
        CHECK_FALSE(IsWindowVisible(host->hwnd()));
        CHECK(GetWindowThreadProcessId(host->hwnd(), nullptr) == host->thread_id());
    }
    CHECK(first.hwnd() != second.hwnd());
    second.send(WM_COMMAND, 1, 0);
    first.send(WM_COMMAND, 1, 0);
    CHECK(ran == std::vector<int>{1});

    // A readable file gives its own icon; a missing one the standard application icon.
    const HICON standard = LoadIconW(nullptr, IDI_APPLICATION);
    CHECK(first.icon().icon() != nullptr);
    CHECK(first.icon().icon() != standard);
    CHECK(second.icon().icon() == standard);
    ICONINFO info{};
    REQUIRE(GetIconInfo(first.icon().icon(), &info));
    BITMAP bitmap{};
    GetObjectW(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof bitmap, &bitmap);
    CHECK(bitmap.bmWidth == GetSystemMetrics(SM_CXICON));
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);

    // Once destroyed, the window is gone too.
    const HWND gone = first.hwnd();
    first.quit();
    CHECK_FALSE(IsWindow(gone));
    CHECK(IsWindow(second.hwnd()));
}

TEST_CASE("tray: owner-drawn rows of the iconic style") {
    const std::string red = write_red_icon("lumadex tray red.ico");
    const std::string missing = temp_dir() + "no such icon.ico";
    Host host([&] {
        return std::make_unique<TaskBarIcon>(
            kMissingIcon, "TaskBarIcon", MenuStyle::iconic,
            MenuOptions{MenuOption::item("退出程序", red, nullptr, 1), MenuOption::separator(2),
                        MenuOption::item("帮助", missing, nullptr, 3), MenuOption::item("", red, nullptr, 4),
                        MenuOption::menu("更多", red, {MenuOption::item("子项", red, nullptr, 6)}, 5)},
            nullptr, nullptr, 9);
    });
    TaskBarIcon& icon = host.icon();
    const int cy_menu = GetSystemMetrics(SM_CYMENU);
    CHECK(icon.menu_icon_height() == cy_menu - 4);
    CHECK(icon.menu_icon_width() == cy_menu - 4);

    // Rows other than separators are owner-drawn and carry their id as item data, in sub-menus too.
    const auto check_row = [](HMENU menu, UINT position, bool owner_drawn, ULONG_PTR data) {
        MENUITEMINFOW info{};
        info.cbSize = sizeof info;
        info.fMask = MIIM_FTYPE | MIIM_DATA | MIIM_ID;
        REQUIRE(GetMenuItemInfoW(menu, position, TRUE, &info));
        CAPTURE(info.wID);
        CHECK(((info.fType & MFT_OWNERDRAW) != 0) == owner_drawn);
        if (owner_drawn) {
            CHECK(info.dwItemData == data);
        }
    };
    REQUIRE(GetMenuItemCount(icon.menu()) == 5);
    check_row(icon.menu(), 0, true, 5);
    check_row(icon.menu(), 1, true, 4);
    check_row(icon.menu(), 2, true, 3);
    check_row(icon.menu(), 3, false, 0);
    check_row(icon.menu(), 4, true, 1);
    check_row(GetSubMenu(icon.menu(), 0), 0, true, 6);

    // A readable icon file is replaced by its loaded icon; a missing one keeps its name.
    CHECK(icon.option(1)->icon_handle != nullptr);
    CHECK(icon.option(6)->icon_handle != nullptr);
    CHECK(icon.option(3)->icon_handle == nullptr);
    CHECK(icon.option(3)->icon == missing);

    // Measure: label extent in the menu font + check-mark width + icon width + pad, by the menu
    // bar's height; a row without a label is just its icon.
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    REQUIRE(SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0));
    const HFONT font = CreateFontIndirectW(&metrics.lfMenuFont);
    const HDC screen = GetDC(nullptr);
    const HGDIOBJ old = SelectObject(screen, font);
    SIZE extent{};
    GetTextExtentPoint32W(screen, L"退出程序", 4, &extent);
    SelectObject(screen, old);
    ReleaseDC(nullptr, screen);
    DeleteObject(font);
    CHECK(extent.cx > 0);
    struct Measure {
        ULONG_PTR id;
        UINT width, height;
    };
    for (const Measure& m :
         {Measure{1, static_cast<UINT>(extent.cx + GetSystemMetrics(SM_CXMENUCHECK) + (cy_menu - 4) + 9),
                  static_cast<UINT>(cy_menu)},
          Measure{4, static_cast<UINT>(cy_menu - 4), static_cast<UINT>(cy_menu - 4)}}) {
        CAPTURE(m.id);
        MEASUREITEMSTRUCT item{};
        item.CtlType = ODT_MENU;
        item.itemID = static_cast<UINT>(m.id);
        item.itemData = m.id;
        CHECK(host.send(WM_MEASUREITEM, 0, reinterpret_cast<LPARAM>(&item)) == TRUE);
        CHECK(item.itemWidth == m.width);
        CHECK(item.itemHeight == m.height);
    }

    // Draw a selected row into a white bitmap: the whole row takes the highlight colour, the icon
    // sits at check-mark width + pad/2, two pixels down, and the DC's colours are put back.
    const int width = 200, height = cy_menu;
    const HDC dc = CreateCompatibleDC(nullptr);
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = width;
    bi.bmiHeader.biHeight = -height;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    const HBITMAP bmp = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    REQUIRE(bmp != nullptr);
    const HGDIOBJ old_bmp = SelectObject(dc, bmp);
    const RECT all{0, 0, width, height};
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    const COLORREF bk_before = GetBkColor(dc), text_before = GetTextColor(dc);
    DRAWITEMSTRUCT draw{};
    draw.CtlType = ODT_MENU;
    draw.itemID = 1;
    draw.itemAction = ODA_DRAWENTIRE;
    draw.itemState = ODS_SELECTED;
    draw.hDC = dc;
    draw.rcItem = all;
    draw.itemData = 1;
    CHECK(host.send(WM_DRAWITEM, 0, reinterpret_cast<LPARAM>(&draw)) == TRUE);
    GdiFlush();
    const int icon_left = GetSystemMetrics(SM_CXMENUCHECK) + 9 / 2;
    CHECK(GetPixel(dc, width - 1, height - 1) == GetSysColor(COLOR_HIGHLIGHT));
    CHECK(GetPixel(dc, icon_left + 1, 3) == RGB(255, 0, 0));
    CHECK(GetPixel(dc, icon_left + icon.menu_icon_width() - 2, 2 + icon.menu_icon_height() - 2) ==
          RGB(255, 0, 0));
    CHECK(GetPixel(dc, icon_left - 1, 3) == GetSysColor(COLOR_HIGHLIGHT));
    CHECK(GetBkColor(dc) == bk_before);
    CHECK(GetTextColor(dc) == text_before);
    SelectObject(dc, old_bmp);
    DeleteObject(bmp);
    DeleteDC(dc);
}

TEST_CASE("tray: balloons") {
    Recording recording;
    Host host([] { return std::make_unique<TaskBarIcon>(kMissingIcon); });
    TaskBarIcon& icon = host.icon();
    CHECK_FALSE(icon.notification_active());

    // A balloon that lasts a second refuses the next one until it is over.
    CHECK(icon.ShowToast("提示", "当前搜索完成", 1));
    CHECK(icon.notification_active());
    CHECK_FALSE(icon.ShowToast("提示", "第二条", 0));
    for (int i = 0; i < 300 && icon.notification_active(); ++i) {
        Sleep(10);
    }
    CHECK_FALSE(icon.notification_active());
    CHECK(icon.ShowToast());

    // Balloons without duration are never refused, however close together.
    int refused = 0;
    for (int i = 0; i < 20; ++i) {
        refused += icon.ShowToast("提示", "第 " + std::to_string(i) + " 次", 0) ? 0 : 1;
    }
    CHECK(refused == 0);
    for (int i = 0; i < 200 && icon.notification_active(); ++i) {
        Sleep(10);
    }

    const auto shown = recording.calls(NIM_MODIFY, host.hwnd());
    REQUIRE(shown.size() == 22);
    CHECK(shown[0].flags == NIF_INFO);
    CHECK(shown[0].id == 0);
    CHECK(shown[0].info == L"当前搜索完成");
    CHECK(shown[0].info_title == L"提示");
    CHECK(shown[0].result == TRUE);
    CHECK(shown[1].info == L"请写下你的信息内容");
    CHECK(shown[1].info_title == L"通知");
    CHECK(shown[21].info == L"第 19 次");

    // Over-long texts are cut to the shell's fields, not overrun.
    CHECK(icon.ShowToast(std::string(100, 'T'), std::string(400, 'm'), 0));
    for (int i = 0; i < 200 && icon.notification_active(); ++i) {
        Sleep(10);
    }
    const auto last = recording.calls(NIM_MODIFY, host.hwnd()).back();
    CHECK(last.info == std::wstring(255, L'm'));
    CHECK(last.info_title == std::wstring(63, L'T'));

    // An icon going away while a long balloon waits does not wait for it.
    CHECK(icon.ShowToast("提示", "很久", 60));
    const auto started = std::chrono::steady_clock::now();
    host.quit();
    CHECK(std::chrono::steady_clock::now() - started < std::chrono::seconds(5));
}

TEST_CASE("tray: OnDestroy removes the icon and ends the pump") {
    Recording recording;
    std::atomic<TaskBarIcon*> self{nullptr};
    Host host([&] {
        auto icon = std::make_unique<TaskBarIcon>(kMissingIcon, "TaskBarIcon", MenuStyle::normal,
                                                  MenuOptions{}, [&self] { self.load()->OnDestroy(); });
        self = icon.get();
        return icon;
    });
    const HWND hwnd = host.hwnd();

    // From another thread (the program's GUI thread): the icon goes at once, the quit message goes
    // to the calling thread and the icon's pump carries on.
    host.icon().OnDestroy();
    MSG msg{};
    CHECK(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    const auto removed = recording.calls(NIM_DELETE, hwnd);
    REQUIRE(removed.size() == 1);
    CHECK(removed[0].result == TRUE);
    CHECK(removed[0].id == 0);
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = hwnd;
    CHECK_FALSE(Shell_NotifyIconW(NIM_DELETE, &data));  // already gone
    CHECK_FALSE(host.ended_within(100));

    // On the icon's own thread (here through a left click) it ends that thread's pump.
    PostMessageW(hwnd, WM_USER + 20, 0, WM_LBUTTONUP);
    CHECK(host.ended_within(3000));
    CHECK(host.pump_result() == 0);
}

TEST_CASE("tray: the icon comes back when the taskbar announces itself") {
    Recording recording;
    Host host([] { return std::make_unique<TaskBarIcon>(kMissingIcon, "Luma Dex"); });
    const UINT created = RegisterWindowMessageW(L"TaskbarCreated");
    CHECK(host.icon().taskbar_created_message() == created);

    // As after an Explorer restart: the icon is gone, then the taskbar broadcasts its message.
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = host.hwnd();
    REQUIRE(Shell_NotifyIconW(NIM_DELETE, &data));
    host.send(created, 0, 0);
    const auto added = recording.calls(NIM_ADD, host.hwnd());
    REQUIRE(added.size() == 2);
    CHECK(added[1].result == TRUE);
    CHECK(added[1].flags == (NIF_ICON | NIF_MESSAGE | NIF_TIP));
    CHECK(added[1].tip == L"Luma Dex");
    CHECK(Shell_NotifyIconW(NIM_DELETE, &data));  // it is there again
}
