# The controls sheet's, result view's and tips' logic, included by ui/CMakeLists.txt.
# Paths are relative to ui/.
set(SKETCHMIND_UI_LOGIC_SOURCES
    caption.cpp caption.h
    descriptionrules.cpp descriptionrules.h
    ideas.cpp ideas.h
    imagesaver.cpp imagesaver.h
    tips.cpp tips.h
)
set(SKETCHMIND_UI_LOGIC_QML
    TipPopover.qml
)
