#ifndef PHAROLUX_ICONTHEME_H
#define PHAROLUX_ICONTHEME_H

namespace Pharolux {

// Outside a desktop session Qt names no icon theme (or only the bare
// "hicolor" base), so every themed icon comes out empty. Then pick an
// installed theme that has the dialog's icons. Needs the application object.
void ensureIconTheme();

} // namespace Pharolux

#endif
