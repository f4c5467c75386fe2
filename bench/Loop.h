// Running the toolkit's event loop as the executable runs it: blocking
// until something happens (a timer, a received byte, a device change), with
// no polling of our own in between.
#pragma once
#include <chrono>
#include <functional>

namespace bench {

// Runs the event loop until done() is true or the limit has passed; done()
// is tested at the start and at every Poke(). Returns done().
bool RunLoopUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);

// Called by the benchmark's hooks (the message sink, the byte counter) on
// the GUI thread when the condition of the running loop may have changed.
void Poke();

}  // namespace bench
