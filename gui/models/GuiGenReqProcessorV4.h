// The GUI's request processor: the request generator reports each outcome
// of a generation here, and this turns it into a user text on the request
// model that started it; a key bound for a touch-memory identifier first
// waits here, with the prompt shown through the model, for one to be
// presented.
#pragma once

#include "vrtgui_export.h"

#include "certreq/gen_req_processor.h"

#include <chrono>

class RequestModel;

class VRTGUI_API GuiGenReqProcessorV4 : public GenReqProcessorV4 {
public:
    // How often the reader is polled for an identifier, and how far apart.
    static constexpr int kIButtonPolls = 10000;
    static constexpr std::chrono::microseconds kIButtonPause{100};

    // `model` owns the processor and outlives it.
    explicit GuiGenReqProcessorV4(RequestModel *model, int iButtonPolls = kIButtonPolls,
                                  std::chrono::microseconds iButtonPause = kIButtonPause);
    ~GuiGenReqProcessorV4() override;

    // 0 once an identifier is presented, -1 when the polls ran out; the
    // prompt is shown meanwhile and the window's events keep moving.
    int askiButton() const override;
    // 0 and 1 (the request, and its printable form, are made) reach the
    // model as `message`; any other code as its error text in `messageGoBack`.
    void result(int code) override;
    // Whether the key was stored and the request written (a success came).
    bool requestMade() const { return made; }

private:
    RequestModel *model;
    bool made = false;
    int polls;
    std::chrono::microseconds pause;
};
