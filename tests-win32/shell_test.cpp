// Registry entries, desktop shortcut and elevation of the Windows desktop integration, against the
// registry and shell of the test's own wine prefix.
#include <doctest.h>
#include <windows.h>
// clang-format off
#include <shellapi.h>
#include <shlobj.h>
#include <objbase.h>
// clang-format on

#include <string>

#include "platform/shell.h"
#include "platform/win32/win32_api.h"

using platform::MenuKind;
using platform::win32::to_utf8;

namespace {

// The wide registry keys below and the value name in the autostart case spell this name out again,
// so a change here has to be made there too.
const char kName[] = "LumadexTest";
const char kCaption[] = "Luma Dex 搜索";
// A program folder with blanks and Chinese text: the command must still quote it as one argument.
const char kExe[] = "C:\\Program Files\\Luma 搜索\\Lumadex.exe";
// No case creates this file; the path is only written and compared as text.
const char kLogo[] = "C:\\Program Files\\Luma 搜索\\data\\icon\\logo.ico";

// The REG_SZ value, or "<missing>" when it cannot be read as one.
std::wstring reg_string(HKEY root, const std::wstring& key, const wchar_t* value) {
    // `size` counts bytes, not characters, hence `sizeof`: 2048 bytes for 1024 UTF-16 units. A
    // longer value makes the call fail and is reported as "<missing>".
    wchar_t buffer[1024];
    DWORD size = sizeof buffer;
    if (RegGetValueW(root, key.c_str(), value, RRF_RT_REG_SZ, nullptr, buffer, &size) != ERROR_SUCCESS) {
        return L"<missing>";
    }
    // An empty string value comes back as L"", which is different from "<missing>"; the
    // right-click case depends on that difference.
    return buffer;
}

// Any failure to open counts as absent, a denied access included.
bool key_exists(HKEY root, const std::wstring& key) {
    HKEY h = nullptr;
    if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) {
        return false;
    }
    RegCloseKey(h);
    return true;
}

const std::wstring kFolderKey = L"Directory\\shell\\LumadexTest";
const std::wstring kBackgroundKey = L"Directory\\Background\\shell\\LumadexTest";
const std::wstring kRunKey = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";

}  // namespace

TEST_CASE("autostart value: quoted program path under the Run key, removed without trace") {
    // Clears what an aborted earlier run may have left, and already requires that deleting an
    // absent value succeeds.
    REQUIRE(platform::del_auto(kName));
    CHECK_FALSE(platform::has_auto(kName));

    const platform::ShellResult r = platform::set_auto(kName, kExe);
    REQUIRE(r);
    CHECK(r.message == "成功开启软件自启动");
    // The quotes belong to the stored data: without them Windows could split the command at the
    // blank in "Program Files".
    CHECK(to_utf8(reg_string(HKEY_CURRENT_USER, kRunKey, L"LumadexTest")) ==
          "\"C:\\Program Files\\Luma 搜索\\Lumadex.exe\"");
    CHECK(platform::has_auto(kName));

    CHECK(platform::del_auto(kName));
    CHECK_FALSE(platform::has_auto(kName));
    CHECK(platform::del_auto(kName));  // already gone
}

TEST_CASE("right-click entries: both kinds with caption, icon and command, removed with their subkeys") {
    // The first call answers the administrator check. With TRUE the entries are written by this
    // process, so they can be read back right away.
    platform::win32::set_elevation_calls({[]() -> BOOL { return TRUE; }, nullptr});
    REQUIRE(platform::set_right_menu(kName, kCaption, kLogo, kExe));

    // A null value name reads the key's default value, which Explorer shows as the caption.
    CHECK(to_utf8(reg_string(HKEY_CLASSES_ROOT, kFolderKey, nullptr)) == kCaption);
    CHECK(to_utf8(reg_string(HKEY_CLASSES_ROOT, kFolderKey, L"Icon")) == kLogo);
    // Explorer replaces %L with the clicked folder. A click on a folder's background selects no
    // item, so that entry uses %W, the working directory. Both are quoted because folder names may
    // contain blanks.
    CHECK(to_utf8(reg_string(HKEY_CLASSES_ROOT, kFolderKey + L"\\command", nullptr)) ==
          "\"C:\\Program Files\\Luma 搜索\\Lumadex.exe\" \"%L\"");
    CHECK(to_utf8(reg_string(HKEY_CLASSES_ROOT, kBackgroundKey, nullptr)) == kCaption);
    CHECK(to_utf8(reg_string(HKEY_CLASSES_ROOT, kBackgroundKey, L"Icon")) == kLogo);
    CHECK(to_utf8(reg_string(HKEY_CLASSES_ROOT, kBackgroundKey + L"\\command", nullptr)) ==
          "\"C:\\Program Files\\Luma 搜索\\Lumadex.exe\" \"%W\"");
    CHECK(platform::has_right_menu(kName));

    // Writing again over existing entries replaces the data.
    REQUIRE(platform::create_right_menu(kName, "", "C:\\x.exe", "", MenuKind::Directory));
    // True only if Icon still exists as a string value and is empty: the old logo path was
    // overwritten, and a deleted value would read as "<missing>" and fail.
    CHECK(reg_string(HKEY_CLASSES_ROOT, kFolderKey, L"Icon").empty());
    CHECK(reg_string(HKEY_CLASSES_ROOT, kFolderKey + L"\\command", nullptr) == L"\"C:\\x.exe\" \"%L\"");

    // Each entry has a "command" subkey, and a plain registry delete refuses a key that has
    // subkeys, so the removal has to take the whole tree.
    REQUIRE(platform::del_right_menu(kName, kExe));
    CHECK_FALSE(key_exists(HKEY_CLASSES_ROOT, kFolderKey));
    CHECK_FALSE(key_exists(HKEY_CLASSES_ROOT, kBackgroundKey));
    CHECK_FALSE(platform::has_right_menu(kName));

    // Removing what is not there is no error.
    CHECK(platform::remove_right_menu(kName, MenuKind::Directory));
    CHECK(platform::remove_right_menu(kName, MenuKind::DirectoryBackground));
    // The replaced calls are process-wide, so they are put back before other cases run.
    platform::win32::set_elevation_calls({});
}

TEST_CASE("names that would reach other keys are refused before the registry is touched") {
    // The sibling is the bait: "..\LumadexSibling" in the loop would resolve to this key if names
    // were joined to the path unchecked.
    REQUIRE(platform::create_right_menu("LumadexSibling", "", kExe, "x", MenuKind::Directory));
    for (const char* name : {"", "..\\LumadexSibling", "a\\b", "bad\nname"}) {
        CAPTURE(name);
        CHECK_FALSE(platform::remove_right_menu(name, MenuKind::Directory));
        CHECK_FALSE(platform::create_right_menu(name, "", kExe, "x", MenuKind::Directory));
        CHECK_FALSE(platform::set_auto(name, kExe));
    }
    // An empty name would otherwise have removed every entry under Directory\shell.
    CHECK(key_exists(HKEY_CLASSES_ROOT, L"Directory\\shell\\LumadexSibling"));
    CHECK(platform::remove_right_menu("LumadexSibling", MenuKind::Directory));
}

TEST_CASE("desktop shortcut: target, icon and description read back") {
    // The target exists, as the running program does: wine keeps the wide path of an existing file only.
    wchar_t temp[MAX_PATH];
    REQUIRE(GetTempPathW(MAX_PATH, temp) > 0);
    // GetTempPathW returns a path that ends in a backslash, so the folder name is appended
    // directly.
    const std::wstring folder = std::wstring(temp) + L"Luma 搜索";
    const std::wstring wexe = folder + L"\\Lumadex.exe";
    // The result is ignored because the folder may remain from an earlier run; if it is really
    // unusable, creating the file below fails the case.
    CreateDirectoryW(folder.c_str(), nullptr);
    HANDLE h = CreateFileW(wexe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    REQUIRE(h != INVALID_HANDLE_VALUE);
    CloseHandle(h);
    const std::string exe = to_utf8(wexe);

    const std::string path = platform::user_shortcut_path("Luma Dex 测试");
    const std::string desc = "一个开源的、本地的、安全的、支持全文检索的搜索器。";
    std::wstring wpath;
    REQUIRE(platform::win32::to_wide(path, &wpath));
    // An old shortcut has to go first, or the existence check after the subcases could pass
    // without a new one being written.
    DeleteFileW(wpath.c_str());
    // The added backslash makes this a test for a file inside the desktop folder, not for a folder
    // whose name merely starts the same.
    CHECK(path.rfind(platform::desktop_dir() + "\\", 0) == 0);
    CHECK(platform::all_users_shortcut_path("Luma Dex 测试", "Lumadex") != path);

    std::string expected_icon;
    // doctest runs the whole case once for each subcase, so the setup above and the read-back and
    // cleanup below happen in both runs.
    SUBCASE("with its own icon") {
        REQUIRE(platform::create_shortcut(exe, "Luma Dex 测试", desc, kLogo));
        expected_icon = kLogo;
    }
    SUBCASE("without an icon the program's own") {
        REQUIRE(platform::create_shortcut(exe, "Luma Dex 测试", desc, ""));
        expected_icon = exe;
    }
    REQUIRE(GetFileAttributesW(wpath.c_str()) != INVALID_FILE_ATTRIBUTES);

    REQUIRE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    IShellLinkW* link = nullptr;
    IPersistFile* file = nullptr;
    REQUIRE(SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                       reinterpret_cast<void**>(&link))));
    // Loading a .lnk file goes through IPersistFile of the same object. This adds a second
    // reference, so both pointers are released at the end, before CoUninitialize.
    REQUIRE(SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))));
    REQUIRE(SUCCEEDED(file->Load(wpath.c_str(), STGM_READ)));
    wchar_t target[MAX_PATH] = {}, description[INFOTIPSIZE] = {}, icon[MAX_PATH] = {};
    // Starts at -1 so that the later check for 0 proves the index was really filled in.
    int icon_index = -1;
    CHECK(SUCCEEDED(link->GetPath(target, MAX_PATH, nullptr, SLGP_RAWPATH)));
    CHECK(SUCCEEDED(link->GetDescription(description, INFOTIPSIZE)));
    CHECK(SUCCEEDED(link->GetIconLocation(icon, MAX_PATH, &icon_index)));
    // The item list holds the target's wide names; the stored plain path is the ANSI one, which loses
    // Chinese text under a non-Chinese code page (wine here).
    PIDLIST_ABSOLUTE items = nullptr;
    wchar_t item_path[MAX_PATH] = {};
    REQUIRE(SUCCEEDED(link->GetIDList(&items)));
    CHECK(SHGetPathFromIDListW(items, item_path));
    // GetIDList hands out a copy that the caller frees, here once the path has been taken from it.
    CoTaskMemFree(items);
    CHECK(to_utf8(item_path) == exe);
    MESSAGE("plain path read back: " << to_utf8(target));
    CHECK(to_utf8(description) == desc);
    CHECK(to_utf8(icon) == expected_icon);
    CHECK(icon_index == 0);
    file->Release();
    link->Release();
    CoUninitialize();
    CHECK(DeleteFileW(wpath.c_str()));
    DeleteFileW(wexe.c_str());
    // Works only on an empty folder, so the program file is deleted first.
    RemoveDirectoryW(folder.c_str());
}

TEST_CASE("desktop shortcut: a name that is no file name is refused") {
    for (const char* name : {"", "a\\b", "a/b", "what?"}) {
        CAPTURE(name);
        CHECK_FALSE(platform::create_shortcut(kExe, name, "d", ""));
    }
}

namespace {
SHELLEXECUTEINFOW g_seen;
// The struct copy keeps only pointers, which may dangle once the call has returned, so the texts
// are copied into strings of their own.
std::wstring g_seen_verb, g_seen_file, g_seen_params;
int g_calls = 0;

BOOL WINAPI not_admin() {
    return FALSE;
}
BOOL WINAPI record(SHELLEXECUTEINFOW* info) {
    ++g_calls;
    g_seen = *info;
    g_seen_verb = info->lpVerb ? info->lpVerb : L"";
    g_seen_file = info->lpFile ? info->lpFile : L"";
    g_seen_params = info->lpParameters ? info->lpParameters : L"";
    return TRUE;
}
BOOL WINAPI declined(SHELLEXECUTEINFOW* info) {
    record(info);
    // Set last, so that nothing in `record` can overwrite it. ShellExecuteExW reports this error
    // when the user declines the prompt.
    SetLastError(ERROR_CANCELLED);
    return FALSE;
}
}  // namespace

TEST_CASE("elevation: without administrator rights the entries go through an elevated run") {
    // The counter is global and outlives a subcase run; without the reset the second run would
    // count 2 instead of 1.
    g_calls = 0;
    REQUIRE(platform::del_right_menu(kName, kExe));  // as administrator (wine): nothing there, no error

    SUBCASE("prompt accepted") {
        platform::win32::set_elevation_calls({&not_admin, &record});
        CHECK_FALSE(platform::is_user_admin());
        CHECK(platform::right_menu_needs_admin());
        const platform::ShellResult r = platform::set_right_menu(kName, kCaption, kLogo, kExe);
        CHECK(r);
        // Path and argument are joined without a blank, so the text reads
        // "...Lumadex.exeset_menu：...".
        CHECK(r.message == std::string(kExe) + "set_menu：管理员运行，操作成功");
        CHECK(g_calls == 1);
        CHECK(g_seen_verb == L"runas");
        CHECK(to_utf8(g_seen_file) == kExe);
        CHECK(g_seen_params == L"set_menu");
        CHECK(g_seen.nShow == SW_SHOWNORMAL);
        // The elevated run writes the entries, not this process.
        CHECK_FALSE(platform::has_right_menu(kName));
    }
    SUBCASE("prompt declined") {
        platform::win32::set_elevation_calls({&not_admin, &declined});
        const platform::ShellResult r = platform::del_right_menu(kName, kExe);
        CHECK_FALSE(r);
        // Only the start is compared; the text after it is left open.
        CHECK(r.message.rfind(std::string(kExe) + "del_menu：管理员运行，操作失败", 0) == 0);
        CHECK(g_calls == 1);
        CHECK(g_seen_params == L"del_menu");
    }
    platform::win32::set_elevation_calls({});
    CHECK(platform::is_user_admin());  // wine runs everything as administrator
}
