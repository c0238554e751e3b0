// The tray menu's "关于 Marabel": the version and where the licence texts are.
#pragma once

// Writes LICENSE.txt and THIRD-PARTY-NOTICES.txt, carried in the executable, into the payload folder
// and shows a box with the version, the copyright and the two files' paths.
void ShowAboutBox();
