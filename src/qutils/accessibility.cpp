/*
 * Copies object names into empty accessible descriptions in a single pass, so widgets added later
 * need another call.
 */
#include "qutils/accessibility.h"

#include <QWidget>

namespace qutils {

namespace {
void expose(QWidget* widget) {
    if (!widget->objectName().isEmpty() && widget->accessibleDescription().isEmpty()) {
        widget->setAccessibleDescription(widget->objectName());
    }
}
}  // namespace

void exposeObjectNames(QWidget* root) {
    if (root == nullptr) {
        return;
    }
    expose(root);
    // findChildren searches recursively but leaves out root itself, hence the separate call above.
    const QList<QWidget*> children = root->findChildren<QWidget*>();
    for (QWidget* child : children) {
        expose(child);
    }
}

}  // namespace qutils
