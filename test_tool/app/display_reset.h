#pragma once
// What a change of position or source asks of the windows: drop everything shown from before it.
// The application implements it over the windows it has open.

class DisplayReset {
public:
    virtual ~DisplayReset() = default;

    // The radar view (copies, trails, history), both tables and their pending notices, and the
    // Object History window show nothing from before. UI thread; the decoder must be idle (stopped,
    // or drained with its source paused).
    virtual void resetDisplays() = 0;

protected:
    DisplayReset() = default;
    DisplayReset(const DisplayReset&) = default;
    DisplayReset& operator=(const DisplayReset&) = default;
};
