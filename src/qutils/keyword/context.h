// A line of context for a result: the lines of a document's cached text that hold a match, read when
// a result row is hovered (the window's tooltip) or asked for (the CLI's --context), never during the
// search itself.
#pragma once

#include <QString>
#include <string>
#include <vector>

#include "qutils/keyword/keyword.h"

namespace qutils::keyword {

// Up to `most` lines of the cached text of the file at `native` (the file system's bytes) that hold a
// match of `query`, the recognised text's lines after the main text's; the cache is the one in
// `dataDir`. Empty when the file or its entry cannot be read.
std::vector<ContextLine> document_context(const QString& dataDir, const std::string& native,
                                          const Query& query, std::size_t most = 3);

// A context line as plain text, "…" where it was cut.
QString context_text(const ContextLine& line);
// The lines as rich text for a tooltip: escaped, the matches in bold, one line each.
QString context_html(const std::vector<ContextLine>& lines);

}  // namespace qutils::keyword
