// Plays a Lumadex that converts documents through the office way, over and over, until it is killed.
//   office_victim <source> <target> <helper command...>
// The helper command replaces the UNO helper (a stand-in, or the real one with a stand-in soffice).
// A target ending in .pptx asks for the presentation application, any other for the word processor.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/linux/office_linux.h"
#include "platform/office.h"

int main(int argc, char** argv) {
    if (argc < 4) {
        return 2;
    }
    const std::string source = argv[1];
    const std::string target = argv[2];
    platform::set_office_helper_command(std::vector<std::string>(argv + 3, argv + argc));
    platform::set_office_start_limit(30);
    for (;;) {
        try {
            const bool slides = target.size() > 5 && target.compare(target.size() - 5, 5, ".pptx") == 0;
            auto app = platform::get_office_application(
                slides ? platform::OfficeApp::PowerPoint : platform::OfficeApp::Word, nullptr);
            app->open(source);
            app->save_as(target);
            app->close();
        } catch (const platform::OfficeError& e) {
            std::fprintf(stderr, "%s\n", e.what());
        }
    }
}
