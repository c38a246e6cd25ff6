#pragma once
// Command routing of the Test Tool's menu. A command is offered along a chain (radar view, main
// frame, application); the first target that knows the identifier handles it. The same chain answers
// menu-state requests, which are made when a menu opens.

class CCmdUI {
public:
    explicit CCmdUI(unsigned id) : m_nID(id) {}

    void Enable(bool on = true) { m_enabled = on; }
    void SetCheck(bool on = true)
    {
        m_checked = on;
        m_checkSet = true;
    }

    unsigned id() const { return m_nID; }
    bool enabled() const { return m_enabled; }
    bool checked() const { return m_checked; }
    bool checkSet() const { return m_checkSet; }

private:
    unsigned m_nID;
    bool m_enabled = true;
    bool m_checked = false;
    bool m_checkSet = false;
};

class CCmdTarget {
public:
    virtual ~CCmdTarget() = default;
    // `ui` null: run the command. Otherwise: fill in the item's state. True when this target knows
    // the identifier. A target that handles a command but has no state handler for it enables it.
    virtual bool OnCmdMsg(unsigned id, CCmdUI* ui) = 0;
};
