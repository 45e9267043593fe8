// The UI message queue: the one channel from a worker to the widgets of its owner. First in, first out,
// unbounded, safe to post to from any thread; only the owner's GUI thread takes messages out.
#pragma once

#include <QMutex>
#include <QQueue>
#include <QString>
#include <QVariant>
#include <QVariantList>

namespace qutils {

// A message: its kind ("error", "all", "trigger", "completed", "update_top_lable", "update_search_info",
// "loading", "_show_all", "_common_dir", "append_text") and its payload fields in order.
struct UiMessage {
    QString kind;
    QVariantList payload;
};

class UiQueue {
  public:
    void post(const QString& kind, const QVariantList& payload = {});
    // Takes exactly the messages present now, in arrival order; later ones wait for the next drain.
    QList<UiMessage> drain();
    bool isEmpty() const;
    int size() const;

  private:
    mutable QMutex mutex_;
    QQueue<UiMessage> messages_;
};

}  // namespace qutils
