// Failures inside libxml2's SAX callbacks: C code cannot carry an exception through, so the first one is
// kept, the parser is stopped, and the failure is raised again once the parse call has returned.
#pragma once

#include <libxml/parser.h>

#include <exception>
#include <utility>

namespace qutils {

class SaxGuard {
  public:
    void attach(xmlParserCtxtPtr ctxt) { ctxt_ = ctxt; }

    // Runs `f` inside a callback; after a failure the remaining callbacks do nothing.
    template <typename F>
    void run(F&& f) {
        if (error_) {
            return;
        }
        try {
            std::forward<F>(f)();
        } catch (...) {
            error_ = std::current_exception();
            xmlStopParser(ctxt_);
        }
    }

    // Raises the kept failure, if any; called after each parse call.
    void rethrow() const {
        if (error_) {
            std::rethrow_exception(error_);
        }
    }

  private:
    xmlParserCtxtPtr ctxt_ = nullptr;
    std::exception_ptr error_;
};

}  // namespace qutils
