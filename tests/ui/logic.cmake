# Tests of the sheet's, result view's and tips' logic, included by tests/ui/CMakeLists.txt.
sketchmind_add_test(tst_descriptionrules SOURCES tst_descriptionrules.cpp LIBS sketchmind_ui)
sketchmind_add_test(tst_ideas SOURCES tst_ideas.cpp LIBS sketchmind_ui)
sketchmind_add_test(tst_caption SOURCES tst_caption.cpp LIBS sketchmind_ui)
sketchmind_add_test(tst_imagesaver SOURCES tst_imagesaver.cpp LIBS sketchmind_ui)
# The popover is loaded from the static QML module, hence the plugins of it and its imports.
sketchmind_add_test(tst_tips SOURCES tst_tips.cpp
    LIBS sketchmind_ui sketchmind_uiplugin sketchmind_drawing sketchmind_drawingplugin
    sketchmind_app sketchmind_appplugin Qt6::QuickControls2)
