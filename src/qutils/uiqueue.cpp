/*
 * Guards one list with one mutex, so that calls from different threads never interleave.
 */
#include "qutils/uiqueue.h"

#include <QMutexLocker>

namespace qutils {

void UiQueue::post(const QString& kind, const QVariantList& payload) {
    QMutexLocker lock(&mutex_);
    messages_.enqueue(UiMessage{kind, payload});
}

QList<UiMessage> UiQueue::drain() {
    QMutexLocker lock(&mutex_);
    QList<UiMessage> taken;
    // Swapping with an empty list keeps the lock short, however many messages wait.
    taken.swap(messages_);
    return taken;
}

bool UiQueue::isEmpty() const {
    QMutexLocker lock(&mutex_);
    return messages_.isEmpty();
}

int UiQueue::size() const {
    QMutexLocker lock(&mutex_);
    return messages_.size();
}

}  // namespace qutils
