// A watchdog for modal windows in the tool's tests. A modal exec() blocks the
// test until someone closes the window, so a test that meets a modal window
// it did not expect would otherwise wait until ctest's time-out. Every test
// program that links modal_watchdog.cpp watches every modal window from the
// moment its application object exists:
// - a window that the test announced with whenModalShows() is handed to the
//   test's driver from inside its modal loop;
// - any other modal window still open once the events queued before it have
//   run fails the current test with a message naming the window, and is
//   closed, so the test goes on and ends at once.
#pragma once

#include <QString>

#include <functional>

class QWidget;
class TDetectForm;

namespace modal {

// Runs drive(window) on the next modal window shown during the current test,
// once its modal loop runs. Drivers are used in the order given; one left
// over when its test ends is dropped. If the driver fails the test and leaves
// the window open, the watchdog closes it.
void whenModalShows(std::function<void(QWidget*)> drive);

// A window as the failure messages name it: its class, title and objectName.
QString describe(const QWidget* window);

} // namespace modal

// Runs f on the selection dialog once its modal run has begun; any other
// modal window there fails the test.
void whenDialogShows(std::function<void(TDetectForm*)> f);
