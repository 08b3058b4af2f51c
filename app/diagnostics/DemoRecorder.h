#pragma once

#include "app/monitors/model/Control.h"
#include "app/monitors/MonitorController.h"

#include <QImage>
#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>

class QTextStream;
class QWidget;

namespace kov {

class Clock;

// Records the raw frames of a short demonstration: plays a fixed script on the first
// monitor (brightness down and back up, volume up and down) while it captures the menu
// window fifteen times a second into numbered PNG files.
namespace DemoRecorder {

struct Options {
    Clock* clock = nullptr;
    // The connected monitors; the first one plays the script.
    std::function<QList<MonitorControllerPtr>()> controllers;
    // One picture of the window; a null image when there is none to take.
    std::function<QImage()> capture;
    // Where the frames go; made with its parents when missing.
    QString dir;
};

constexpr qint64 startWaitMs = 4000;
constexpr double framesPerSecond = 15.0;

// "f0000.png", "f0001.png", …: at least four digits.
QString frameName(int number);

// Plays the script and prints "frames: N"; the exit status: 0, or 1 without a monitor
// (then nothing is printed and no frame written).
QCoro::Task<int> play(Options options, QTextStream& out);

// Moves one control of the controller towards target in steps of 1, one step per
// stepDelayMs, the target kept within the control's range; nothing when the control has
// no value or is already there.
QCoro::Task<> glide(Clock& clock, MonitorControllerPtr controller, Control control, qint64 target, qint64 stepDelayMs);

// The command line's recorder: plays on the app's monitors, captures the window and ends
// the process with the status of play().
QCoro::Task<> run(QWidget* window, QString dir);

} // namespace DemoRecorder
} // namespace kov
