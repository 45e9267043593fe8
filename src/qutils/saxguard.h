// Failures inside libxml2's SAX callbacks: C code cannot carry an exception through, so the first one is
// kept, the parser is stopped, and the failure is raised again once the parse call has returned.
#pragma once

#include <libxml/parser.h>

#include <exception>
#include <memory>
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

// The callbacks a streamed part is read with.
struct SaxCallbacks {
    startElementNsSAX2Func start = nullptr;
    endElementNsSAX2Func end = nullptr;
    charactersSAXFunc characters = nullptr;  // text, CDATA and ignorable blanks alike
    internalSubsetSAXFunc dtd = nullptr;     // "<!DOCTYPE": a package part has none, so this refuses it
    xmlStructuredErrorFunc error = nullptr;
};

using PushParser = std::unique_ptr<xmlParserCtxt, void (*)(xmlParserCtxtPtr)>;

// A push parser with exactly `callbacks` and `user` as their data, without network access and without
// libxml2's own error output. Null when libxml2 cannot make one.
//
// Only the callbacks given are set: libxml2's default SAX2 handlers (xmlSAXVersion) take the parser
// context as their user data, but ours is the caller's object, and the default entity lookup, called
// for an undeclared "&name;", would read that object as a context and crash.
inline PushParser make_push_parser(const SaxCallbacks& callbacks, void* user, int extra_options = 0) {
    xmlSAXHandler sax{};
    sax.initialized = XML_SAX2_MAGIC;
    sax.startElementNs = callbacks.start;
    sax.endElementNs = callbacks.end;
    sax.characters = callbacks.characters;
    sax.cdataBlock = callbacks.characters;
    sax.ignorableWhitespace = callbacks.characters;
    sax.internalSubset = callbacks.dtd;
    sax.serror = callbacks.error;
    PushParser parser(xmlCreatePushParserCtxt(&sax, user, nullptr, 0, nullptr), &xmlFreeParserCtxt);
    if (parser) {
        xmlCtxtUseOptions(parser.get(),
                          XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | extra_options);
    }
    return parser;
}

}  // namespace qutils
