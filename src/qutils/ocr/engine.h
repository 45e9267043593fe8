// One Tesseract engine per thread: the chi_sim+eng recogniser and the orientation detector, loaded
// once (loading the models takes far longer than a page) and reused for every page the thread sees.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

struct Pix;

namespace qutils::ocr {

// Whether `text` (UTF-8) holds a Chinese or Japanese character (punctuation does not count).
bool has_cjk_character(std::string_view text);

struct PageResult {
    bool ok = false;
    std::string text;    // UTF-8, LF line ends, CJK blanks removed, trimmed
    std::string reason;  // why it failed, when !ok
};

class Engine {
  public:
    // The engine of the calling thread. Raises ExtractError when the models cannot be loaded; the next
    // call tries again (the models may have been installed meanwhile).
    static Engine& for_this_thread();

    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Recognises one picture: turned upright first when the orientation detector is sure it is turned
    // by 90°, 180° or 270°. `dpi` is the picture's resolution when known (0 otherwise). `deadline` is
    // processor time of the calling thread spent in recognition. Raises Cancelled when `cancel`
    // became true.
    PageResult recognise(Pix* pix, int dpi, std::chrono::milliseconds deadline,
                         const std::atomic<bool>* cancel);

    // Quarter turns clockwise that make `pix` upright, by the orientation detector (0 when unsure).
    int upright_turns(Pix* pix);

  private:
    Engine();
    struct Apis;
    std::unique_ptr<Apis> apis_;
};

}  // namespace qutils::ocr
