// Office application processes. The conversions of the office fallback drive an office application
// through three steps (open read-only, save as Office Open XML, close); this header is what each
// operating system implements for them: COM automation of Office or WPS on Windows, a headless
// LibreOffice instance on Linux. It also ends those applications: on Windows every top-level window
// whose title ends like an office window, on Linux exactly the office process groups this program
// started, never an office program the user runs.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform {

using LogFn = void (*)(const std::string&);

// The applications a conversion can ask for.
enum class OfficeApp { Word, WpsWord, Excel, EtExcel, PowerPoint };

// A failure to reach the application or of one of its steps; the text is the description to record.
class OfficeError : public std::runtime_error {
  public:
    explicit OfficeError(const std::string& what) : std::runtime_error(what) {}
};

// One conversion's hold on the application. Only one conversion drives an instance at a time: the
// object keeps it until it is destroyed, and another thread's get_office_application waits until then.
// The steps block until the application answers; when the application is ended meanwhile
// (kill_all_office), the pending step fails with OfficeError.
class OfficeApplication {
  public:
    virtual ~OfficeApplication() = default;
    // Opens `source` read-only, without dialogs, without running macros or updating links.
    virtual void open(const std::string& source) = 0;
    // Saves the open document to `target` as .docx, .xlsx or .pptx, by the kind of the application.
    virtual void save_as(const std::string& target) = 0;
    // Whether the last save_as wrote the document's text (UTF-8) to `target` instead of an Office
    // Open XML package: LibreOffice does so for a word-processing document of its Writer family that
    // offers no .docx export or fails it. The copy is then read as it is, not by the format's reader.
    virtual bool saved_as_text() const { return false; }
    // Closes the open document; the application stays for the next conversion.
    virtual void close() = 0;
};

// The application for `app`: a running instance to attach to (on Linux, the one this program started
// earlier when it is still there), else a new one. Starting is bounded: a start that does not answer
// in time is ended and raises OfficeError, as does a missing office installation. `log` receives the
// progress lines (an instance started); the caller logs the failure.
std::unique_ptr<OfficeApplication> get_office_application(OfficeApp app, LogFn log);

// Makes the calling thread ready to drive office applications; the search worker calls it at the
// start of every run. On Windows the thread joins a single-threaded COM apartment and stays in it
// (get_office_application does the same for a thread that never called this); on Linux nothing is
// needed. Never raises.
void prepare_office_thread(LogFn log);

// Ends the office applications: on Windows every top-level window whose title ends with one of
// `title_endings` (WM_CLOSE, then TerminateProcess); on Linux every office process group this program
// started, whatever its state (running, hung, stopped), and waits for them. Failures concerning one
// window or process are logged through `log` and the rest are still handled. Safe to call from any
// thread, also while another thread is inside a step.
void kill_all_office(const std::vector<std::string>& title_endings, LogFn log);

}  // namespace platform
