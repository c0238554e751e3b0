// The banner and contact links until their subsystem lands.
#include "links/links.h"

void ShowBanner() {}
void StartContactImageThread() {}
void OnContactImages(WPARAM, LPARAM) {}
void BindContactLinks() {}
