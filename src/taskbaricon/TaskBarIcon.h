// The notification-area icon of a Windows program: a hidden top-level window that owns the icon, a
// pop-up menu built from a table of options (plain text items, or owner-drawn items with icons),
// left-click and double-click callbacks, and balloon notifications. Plain Win32, no Qt.
//
// The window, the menu and every handler belong to the thread that constructs the object; that
// thread runs a message pump (run_message_pump) for as long as the icon lives, and destroys the
// object. ShowToast, notification_active and OnDestroy may be called from any thread.
#pragma once

#include <windows.h>
// clang-format off
#include <shellapi.h>
// clang-format on

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace taskbaricon {

using Action = std::function<void()>;

// The label that makes an option a separator.
extern const char kSeparatorLabel[];
// The message the icon's mouse events arrive with, and the icon's id.
constexpr UINT kTrayCallbackMessage = WM_USER + 20;
constexpr UINT kTrayIconId = 0;

// One row of the menu. `id` is the command id (unique in the whole menu, sub-menus included, and
// below 65536, since a command carries it in a 16-bit word).
struct MenuOption {
    std::string label;                // UTF-8; kSeparatorLabel for a separator
    std::string icon;                 // icon file, or empty; drawn only in the iconic style
    Action action;                    // may be empty (separators, inert rows)
    std::vector<MenuOption> submenu;  // not empty: the row opens this sub-menu
    int id = 0;
    // Iconic style: the icon loaded from `icon` at the small-icon size, owned by the TaskBarIcon;
    // null when there is none or it could not be loaded (the row is then drawn without one).
    HICON icon_handle = nullptr;

    static MenuOption item(std::string label, std::string icon, Action action, int id);
    static MenuOption separator(int id);
    static MenuOption menu(std::string label, std::string icon, std::vector<MenuOption> options, int id);

    bool is_separator() const { return label == kSeparatorLabel; }
};
using MenuOptions = std::vector<MenuOption>;

enum class MenuStyle { normal, iconic };

class TaskBarIcon {
  public:
    // Registers the window class (an existing registration is fine), creates the hidden window,
    // the menu font and the menu, loads `icon` (a missing or unreadable file gives the system's
    // application icon) and adds the notification icon (when the taskbar is not there yet, the icon
    // is added once it announces itself). Throws std::runtime_error when the window or the menu
    // cannot be created.
    explicit TaskBarIcon(const std::string& icon, const std::string& hover_text = "TaskBarIcon",
                         MenuStyle menu_style = MenuStyle::normal, MenuOptions menu_options = {},
                         Action left_click = {}, Action double_click = {}, int icon_x_pad = 7);
    // Ends a balloon in progress, removes the icon, destroys the window, menu, font and icons.
    ~TaskBarIcon();
    TaskBarIcon(const TaskBarIcon&) = delete;
    TaskBarIcon& operator=(const TaskBarIcon&) = delete;

    // Shows a balloon on a short-lived thread that stays alive for `duration` seconds. False, and
    // nothing shown, while an earlier balloon with a duration of one second or more is in progress.
    bool ShowToast(const std::string& title = "通知", const std::string& msg = "请写下你的信息内容",
                   int duration = 0);
    // True while the thread of the last balloon is alive.
    bool notification_active() const;
    // Removes the notification icon and posts a quit message to the calling thread.
    void OnDestroy();

    HWND window() const { return hwnd_; }
    HMENU menu() const { return menu_; }
    HICON icon() const { return icon_; }
    HFONT font_menu() const { return font_menu_; }
    int menu_icon_width() const { return menu_icon_width_; }
    int menu_icon_height() const { return menu_icon_height_; }
    int icon_x_pad() const { return icon_x_pad_; }
    UINT taskbar_created_message() const { return taskbar_created_; }
    // The option of a command id (sub-menus included), or null.
    const MenuOption* option(int id) const;

  private:
    struct Balloon;

    static LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
    LRESULT handle(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
    void build_menu(HMENU menu, MenuOptions& options);
    bool DoCreateIcons();
    void OnCommand(int id);
    LRESULT OnTaskbarNotify(LPARAM lparam);
    void OnMeasureItem(MEASUREITEMSTRUCT* item);
    void OnDrawItem(const DRAWITEMSTRUCT* item);
    void release();

    std::wstring icon_path_;
    std::wstring hover_text_;
    MenuStyle menu_style_;
    MenuOptions menu_options_;
    Action left_click_;
    Action double_click_;
    int icon_x_pad_;

    UINT taskbar_created_ = 0;
    HWND hwnd_ = nullptr;
    HFONT font_menu_ = nullptr;
    bool font_owned_ = false;
    int menu_icon_height_ = 0;
    int menu_icon_width_ = 0;
    HMENU menu_ = nullptr;
    HICON icon_ = nullptr;
    bool icon_owned_ = false;
    std::map<int, MenuOption*> menu_item_map_;

    std::mutex toast_mutex_;  // one ShowToast at a time
    std::shared_ptr<Balloon> balloon_;
    std::thread balloon_thread_;
};

// The tray menu of the program, in option order (each row is inserted at the top, so the menu
// shows them bottom-up). `promote_label`, when given, adds the promoted entry (id 10). Icon files
// are named inside `icon_dir` (empty: bare file names).
struct ProgramMenuActions {
    Action exit;          // 退出
    Action restart;       // 重新启动
    Action update;        // 检查更新
    Action help;          // 帮助
    Action project_page;  // 开源地址
    Action promote;       // the promoted entry
    Action setting;       // 设置
};
MenuOptions program_menu(const ProgramMenuActions& actions,
                         const std::optional<std::string>& promote_label = std::nullopt,
                         const std::string& icon_dir = std::string());

// Runs the calling thread's message pump until WM_QUIT; returns its exit code (-1 when the pump
// itself fails).
int run_message_pump();

// The call behind every Shell_NotifyIconW of this component; null restores the system's. Meant
// for tests that record the calls (and usually pass them on); set it while no TaskBarIcon exists.
using NotifyIconCall = BOOL(WINAPI*)(DWORD message, PNOTIFYICONDATAW data);
void set_notify_icon_call(NotifyIconCall call);

}  // namespace taskbaricon
