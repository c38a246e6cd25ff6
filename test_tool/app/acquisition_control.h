#pragma once
// What the main frame asks of the application around its own close and the Configuration Tool's
// launch: stop and restart the CAN side, start the selection afresh, close the tables. The
// application implements it; the frame knows nothing else of it.

class AcquisitionControl {
public:
    virtual ~AcquisitionControl() = default;

    // The reader first, then the processing object.
    virtual void stopAcquisition() = 0;
    // After the Configuration Tool has ended. 1 = running again, 0 = failed.
    virtual int restartAcquisition() = 0;
    // After a successful restart: forget the sensors heard, start the selection afresh, rebuild the tables.
    virtual void resetSelection() = 0;
    // Closes both tables (the main frame's close).
    virtual void closeTables() = 0;

protected:
    AcquisitionControl() = default;
    AcquisitionControl(const AcquisitionControl&) = default;
    AcquisitionControl& operator=(const AcquisitionControl&) = default;
};
