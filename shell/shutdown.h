// Ending the program after its window closed: every run has been asked to
// stop and the PDFs of a session report may still be printing; give both
// time to finish cleanly, then quit.
#pragma once

#include <chrono>
#include <functional>

namespace velk::shell {

struct ShutdownWaits {
  // How long stopped runs get to remove their partial copies.
  std::chrono::milliseconds runs{10000};
  // How long the PDFs of written reports may go on printing.
  std::chrono::milliseconds pdfs{20000};
  // Then how long the PDF threads get to give up the rest, log it and
  // remove their temporary files.
  std::chrono::milliseconds pdf_wind_up{5000};
};

// Polls on the main loop and calls quit once no run is registered and no
// PDF thread runs, or their times have passed. When the PDFs' time is over
// it calls stop_printing once, after which the PDF threads drop what is
// left. Main thread only.
void quit_when_work_ends(std::function<void()> quit, std::function<void()> stop_printing, ShutdownWaits waits = {});

}  // namespace velk::shell
