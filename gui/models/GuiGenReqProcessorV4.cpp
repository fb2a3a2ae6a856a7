/*
 * Reports the making of a request to the screen through the signals of RequestModel. askiButton()
 * shows a prompt while it polls for an identifier, and result() turns the final code into an error
 * with a step back or into a success text. Both use the model without a null test, so it must be
 * valid whenever they run.
 */
#include "models/GuiGenReqProcessorV4.h"

#include "models/RequestModel.h"

#include "IdentifierWait.h"

#include "keystorage/key_storage.h"
#include "messages/catalogue.h"
#include "messages/error_codes.h"

#include <QCoreApplication>

namespace {

constexpr int kRequestMade = 0;
constexpr int kRequestAndFormMade = 1;

} // namespace

GuiGenReqProcessorV4::GuiGenReqProcessorV4(RequestModel *model, int iButtonPolls,
                                           std::chrono::microseconds iButtonPause)
    : model(model), polls(iButtonPolls), pause(iButtonPause)
{
}

GuiGenReqProcessorV4::~GuiGenReqProcessorV4() = default;

int GuiGenReqProcessorV4::askiButton() const
{
    // The closing callback ignores its flag, so the prompt is closed the same way whatever the
    // outcome.
    return vrtgui::waitForIdentifier(
               [this] { return checkiButton() == 0; },
               [this] {
                   emit model->showIButtonRequest(
                       QCoreApplication::translate("GuiGenReqProcessorV4", "Touch identificator..."));
               },
               [this](bool) { emit model->closeIButtonRequest(); }, polls, pause)
               ? 0
               : -1;
}

void GuiGenReqProcessorV4::result(int code)
{
    // Both 0 and 1 mean success; another code returns before `made` is set.
    if (code != kRequestMade && code != kRequestAndFormMade) {
        emit model->messageGoBack(QString::fromStdString(vrt::messages::titled_error_string(code)));
        return;
    }
    made = true;
    // One line per fact: code 1 with DEVICE_PATH gives four lines, code 0 with another storage
    // type two.
    QString text = QString::fromUtf8(vrt::messages::request_success());
    if (code == kRequestAndFormMade)
        text += QLatin1Char('\n') + QString::fromUtf8(vrt::messages::request_print_form_success());
    if (data.ksType == DEVICE_PATH)
        text += QLatin1Char('\n') + QString::fromUtf8(vrt::messages::path_to_keyfile()) + QLatin1Char(' ') +
                QString::fromUtf8(model->ksPath());
    text += QLatin1Char('\n') + QString::fromUtf8(vrt::messages::path_to_requestfile()) + QLatin1Char(' ') +
            QString::fromStdString(data.requestFileName);
    emit model->message(text);
}
