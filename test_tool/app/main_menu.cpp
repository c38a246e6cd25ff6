/*
 * Describes the menu bar as data in menuResource, popups and their items. buildMainMenu turns each
 * popup into a QMenu and stores each item's command id in its action's data. commandIdOf reads
 * that id back when an action fires or its state is evaluated. An action with no stored id, such
 * as a separator, yields 0, so 0 means "no command" and must not be used as a real id.
 */
#include "test_tool/app/main_menu.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>

#include <array>

#include "test_tool/app/command_ids.h"

namespace {

struct MenuItem {
    // When text is null, the item becomes a separator and its id, checkable flag and shortcut are
    // ignored.
    const char* text; // null: separator
    unsigned id;
    bool checkable;   // the sensor items show which sensor is selected
    const char* shortcut = nullptr; // shown in the menu too
};

struct Popup {
    const char* title;
    std::vector<MenuItem> items;
};

std::vector<Popup> menuResource()
{
    std::vector<MenuItem> sensorItems;
    const std::array<const char*, 9> sensorTexts{"Sensor 0x310", "Sensor 0x320", "Sensor 0x330",
                                                 "Sensor 0x340", "Sensor 0x350", "Sensor 0x360",
                                                 "Sensor 0x370", "Sensor 0x380", "Sensor 0x390"};
    // The i-th text gets the i-th entry of kSensorCommandIds, so both follow the same sensor
    // order.
    for (std::size_t index = 0; index < sensorTexts.size(); ++index)
        sensorItems.push_back({sensorTexts[index], kSensorCommandIds[index], true});
    sensorItems.push_back({nullptr, 0, false});
    sensorItems.push_back({"Refresh ", ID_SENSOR_REFRESH, false}); // the trailing blank is the menu's own

    // The order of popups here is their order on the menu bar, and the order of items is their
    // order within each menu.
    return {
        {"&File",
         {{"Open Recording…", ID_FILE_OPEN_RECORDING, false, "Ctrl+O"},
          {"Live", ID_FILE_LIVE, false, "Ctrl+L"},
          {nullptr, 0, false},
          {"Start Recording", ID_FILE_START_RECORDING, false, "Ctrl+R"},
          {"Stop Recording", ID_FILE_STOP_RECORDING, false, "Ctrl+Shift+R"},
          {"Show Recordings Folder", ID_FILE_SHOW_RECORDINGS, false},
          {nullptr, 0, false},
          {"Open Array…", ID_FILE_OPEN_ARRAY, false},
          {nullptr, 0, false},
          {"E&xit", ID_APP_EXIT, false}}},
        {"&View",
         {{"Kelvanore Detection Table", ID_VIEW_TARGETLIST, false},
          {"Kelvanore Network Summary Table", ID_VIEW_SUMTABLE, false},
          {nullptr, 0, false},
          {"Sensor Health", ID_VIEW_SENSOR_HEALTH, false},
          {"Object History", ID_VIEW_OBJECT_HISTORY, false},
          {"Array", ID_VIEW_ARRAY, false},
          {nullptr, 0, false},
          {"Trails", ID_VIEW_TRAILS, true},
          {"Zoom to Fit", ID_VIEW_ZOOM_TO_FIT, false},
          {"Default Scale", ID_VIEW_DEFAULT_SCALE, false}}},
        {"Select Sensor", sensorItems},
        {"Tools",
         {{"Configuration Tool", ID_TOOLS_CONFIGURATION, false},
          {nullptr, 0, false},
          {"Change Sensor ID…", ID_TOOLS_CHANGE_SENSOR_ID, false},
          {"Commission Array…", ID_TOOLS_COMMISSION_ARRAY, false}}},
        {"About", {{"About Radar Test Tool", ID_APP_ABOUT, false}}},
    };
}

} // namespace

std::vector<QMenu*> buildMainMenu(QMenuBar& bar)
{
    std::vector<QMenu*> popups;
    for (const Popup& popup : menuResource()) {
        QMenu* menu = bar.addMenu(popup.title);
        for (const MenuItem& item : popup.items) {
            // Separators get no data, so commandIdOf gives 0 for them.
            if (item.text == nullptr) {
                menu->addSeparator();
                continue;
            }
            QAction* action = menu->addAction(item.text);
            // The id travels with the action; commandIdOf reads it back.
            action->setData(item.id);
            action->setCheckable(item.checkable);
            if (item.shortcut != nullptr)
                action->setShortcut(QKeySequence(item.shortcut));
            // Qt would otherwise move the exit and about items into an application menu on some
            // platforms; the menu keeps its own layout everywhere.
            action->setMenuRole(QAction::NoRole);
        }
        // Returned in menu-bar order, one pointer per popup; the menu bar owns the menus.
        popups.push_back(menu);
    }
    return popups;
}

unsigned commandIdOf(const QAction& action)
{
    bool ok = false;
    // Data that cannot convert, as on separators, leaves ok false, and the result is 0.
    const unsigned id = action.data().toUInt(&ok);
    return ok ? id : 0;
}
