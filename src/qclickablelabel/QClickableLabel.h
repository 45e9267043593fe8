// A label that reports presses of the left mouse button; the status text at the right end of the tool
// bar uses it so that a click can show the search information.
#pragma once

#include <QLabel>

class QClickableLabel : public QLabel {
    Q_OBJECT
  public:
    explicit QClickableLabel(QWidget* parent = nullptr);
    explicit QClickableLabel(const QString& text, QWidget* parent = nullptr);

  signals:
    // A press of the left mouse button; other buttons get the label's normal handling.
    void clicked();

  protected:
    void mousePressEvent(QMouseEvent* event) override;
};
