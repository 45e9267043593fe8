// The busy bar: while a run goes on it fills from the left, drains towards the right and repeats.
#pragma once

#include <QProgressBar>

class QPropertyAnimation;

class QLoadingProgressBar : public QProgressBar {
    Q_OBJECT
    Q_PROPERTY(int loading READ loading WRITE setLoading)
  public:
    explicit QLoadingProgressBar(QWidget* parent = nullptr);

    int loading() const { return loading_; }
    void setLoading(int value);
    // True between start and stop.
    bool isRunning() const { return running_; }
    QPropertyAnimation* animation() const { return animation_; }

  public slots:
    // Starts the sweep from the minimum to the maximum in 1000 ms; a second start while running is
    // ignored.
    void start();
    // Stops the sweep where it is.
    void stop();

  private slots:
    void turn();

  private:
    QPropertyAnimation* animation_ = nullptr;
    int loading_ = 0;
    bool running_ = false;
};
