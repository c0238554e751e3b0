// Wine's audio system brought up on a thread of its own while the main window is built.
#pragma once

// Starts a short-lived thread that asks the system's device enumerator for the output endpoints and
// their names once, then ends; nothing waits for it and nothing it finds is kept. Its only effect is
// that the first device listing of start-up finds the system's audio layer loaded.
void StartAudioWarmUp();
