// The read-only field of the folder chooser: a line edit that reports presses of the left mouse button,
// so that the chooser can open the folder dialog when it has no device list.
#pragma once

#include <QLineEdit>

class ClickableLineEdit : public QLineEdit {
    Q_OBJECT
  public:
    explicit ClickableLineEdit(QWidget* parent = nullptr);

  signals:
    // A press of the left mouse button; other buttons get the line edit's normal handling.
    void clicked();

  protected:
    void mousePressEvent(QMouseEvent* event) override;
};
