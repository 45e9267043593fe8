#include "qloadingprogressbar/QLoadingProgressBar.h"

#include <QEasingCurve>
#include <QPropertyAnimation>

QLoadingProgressBar::QLoadingProgressBar(QWidget* parent) : QProgressBar(parent) {
    setValue(0);
    setTextVisible(false);
    animation_ = new QPropertyAnimation(this, "loading", this);
    animation_->setDuration(1000);
    animation_->setEasingCurve(QEasingCurve::InOutQuad);
    connect(animation_, &QPropertyAnimation::finished, this, &QLoadingProgressBar::turn);
}

void QLoadingProgressBar::setLoading(int value) {
    loading_ = value;
    setValue(value);
    update();
}

void QLoadingProgressBar::start() {
    if (running_) {
        return;
    }
    running_ = true;
    animation_->setStartValue(minimum());
    animation_->setEndValue(maximum());
    animation_->setDirection(QAbstractAnimation::Forward);
    setInvertedAppearance(false);
    animation_->start();
}

void QLoadingProgressBar::stop() {
    running_ = false;
    animation_->stop();
}

// At the maximum the sweep turns back and the bar fills from the right edge, so that it seems to
// drain towards the right; at the minimum it turns forward again.
void QLoadingProgressBar::turn() {
    if (!running_) {
        return;
    }
    const bool atEnd = animation_->direction() == QAbstractAnimation::Forward;
    animation_->setDirection(atEnd ? QAbstractAnimation::Backward : QAbstractAnimation::Forward);
    setInvertedAppearance(atEnd);
    animation_->start();
}
