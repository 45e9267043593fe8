// Makes every widget findable from outside the process: Qt 5 does not export object names over
// AT-SPI, so each widget's object name is published as its accessible description.
#pragma once

class QWidget;

namespace qutils {

// Sets the accessible description of `root` and of every widget below it to its object name.
// Widgets without an object name and widgets that already carry a description are left alone.
void exposeObjectNames(QWidget* root);

}  // namespace qutils
