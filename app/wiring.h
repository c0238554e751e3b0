// The one place that joins the main window's controls, found by their role in the layout table, to the
// subsystems.
#pragma once

// Gives each subsystem the windows and callbacks it works with and binds the controls' handlers. Runs
// once, when the main window's controls exist and before the start-up sequence.
void WireSubsystems();
