/*
 * Drives a real loading bar through its start, sweep and stop cycle, reading the bar's state and
 * its animation's state side by side so that the two cannot drift apart; each test builds its own
 * bar, so none depends on another.
 */
#include <QPropertyAnimation>
#include <QtTest>

#include "qloadingprogressbar/QLoadingProgressBar.h"

class TestQLoadingProgressBar : public QObject {
    Q_OBJECT
  private slots:
    void startsQuietAtZero() {
        QLoadingProgressBar bar;
        QCOMPARE(bar.value(), 0);
        QVERIFY(!bar.isTextVisible());
        QVERIFY(!bar.isRunning());
    }

    void sweepsForthAndBackUntilStopped() {
        QLoadingProgressBar bar;
        bar.start();
        QCOMPARE(bar.animation()->duration(), 1000);
        QCOMPARE(bar.animation()->easingCurve().type(), QEasingCurve::InOutQuad);
        // At the maximum it turns back and fills from the right edge; at the minimum it turns again.
        QTRY_VERIFY_WITH_TIMEOUT(bar.invertedAppearance(), 3000);
        // Direction is read right after the fill side flips, so both must change in the same turn.
        QCOMPARE(bar.animation()->direction(), QAbstractAnimation::Backward);
        QCOMPARE(bar.animation()->state(), QAbstractAnimation::Running);
        QTRY_VERIFY_WITH_TIMEOUT(!bar.invertedAppearance(), 3000);
        QCOMPARE(bar.animation()->direction(), QAbstractAnimation::Forward);
        QCOMPARE(bar.value(), bar.loading());
        bar.stop();
    }

    void twoStartsAndOneStopStop() {
        QLoadingProgressBar bar;
        bar.start();
        QTest::qWait(200);
        bar.start();
        bar.stop();
        QVERIFY(!bar.isRunning());
        QCOMPARE(bar.animation()->state(), QAbstractAnimation::Stopped);
        const int value = bar.value();
        // 1300 ms outlasts a whole 1000 ms sweep, so an animation left running by the first start
        // would have moved the value by now.
        QTest::qWait(1300);
        QCOMPARE(bar.value(), value);
        QCOMPARE(bar.animation()->state(), QAbstractAnimation::Stopped);
    }
};

// Creates the QApplication that widgets need before any slot runs.
QTEST_MAIN(TestQLoadingProgressBar)
#include "test_qloadingprogressbar.moc"
