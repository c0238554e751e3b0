/* Resource numbers of the data carried in the executable (shared by the .rc file and the code). */
#pragma once
#define IDR_BASS_DLL 201
#define IDR_CLIP_ARCHIVE 202
#define IDR_BANNER_PAGE 203
#define IDR_SKIN_ENGINE 204
#define IDR_TRAY_ICON 205
#define IDR_NOTICES 206    /* THIRD-PARTY-NOTICES */
#define IDR_LICENSE 207    /* LICENSE */
#define IDR_SKIN_FIRST 301 /* skins 1..33 are 301..333 */
