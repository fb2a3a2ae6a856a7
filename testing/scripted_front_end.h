// A scripted front end for the command engine's profile and key commands:
// each prompt takes its answers from a queue (an empty queue cancels) and
// records what it was asked.
#pragma once

#include "hui/hui.h"

#include <deque>
#include <string>
#include <utility>
#include <vector>

namespace vrt::test {

constexpr int kCancelled = -3000;

struct Answer {
    int result = 0;
    std::string value;
    bool save = false;
};

// Prompts that take scripted answers go through take(), so a test queues its answers first, runs
// the command, then reads asked and shown. The remaining overrides return fixed results and touch
// no queue.
class ScriptedFrontEnd : public UserInterface::HUI {
public:
    explicit ScriptedFrontEnd(const Options &o) : HUI(o) {}
    // stopClients runs here because, once the base destructor starts, calls no longer reach these
    // overrides and the queues are already destroyed.
    ~ScriptedFrontEnd() override { stopClients(); }

    int CallbackNotify(UserInterface::Message &) override { return 0; }
    int fillImportedProfileParams(ParameterBag &, unsigned) override { return 0; }
    int getRootCertForLogin(ParameterBag &) override { return 0; }
    // Cancels whatever is queued, and leaves no entry in asked.
    int askDeviceContainer(std::string &, std::string &, std::string &, int &) override { return kCancelled; }
    int askPin(std::string &pin, bool &save, const std::string &storage) override
    {
        asked.push_back("pin:" + storage);
        return take(pins, pin, save);
    }
    int askPassword(std::string &value, const std::string &prompt, bool, bool, unsigned) override
    {
        asked.push_back("password:" + prompt);
        // This prompt has no save output, so the answer's save flag is dropped.
        bool save = false;
        return take(passwords, value, save);
    }
    int askKeyPassword(std::string &password, bool &save, const std::string &container, bool confirm, bool,
                       unsigned tries, bool) override
    {
        // With confirm set, container "c" and tries 2, the entry reads "new key password:c:2".
        asked.push_back(std::string(confirm ? "new key password:" : "key password:") + container + ":" +
                        std::to_string(tries));
        return take(keyPasswords, password, save);
    }
    int askUserPassword(std::string &password, bool &save, const std::string &, bool, bool, unsigned) override
    {
        // Draws from the same queue as askPassword, so answers for both must be queued in the
        // order the prompts come. Unlike askPassword it records nothing in asked.
        return take(passwords, password, save);
    }
    int askYesNo(const std::string &, bool) override { return 1; }
    int displayMessage(const std::string &text, int priority) override
    {
        shown.emplace_back(priority, text);
        return 0;
    }
    int generateEntropy(std::string &entropy, int) override
    {
        asked.push_back("entropy");
        bool save = false;
        return take(entropies, entropy, save);
    }
    bool isIButtonReady() override { return false; }
    const std::string &semaphoreName() const { return options.semaphore; }
    bool blockingConnect() override { return true; }

    std::deque<Answer> pins, passwords, keyPasswords, entropies;
    std::vector<std::string> asked;
    std::vector<std::pair<int, std::string>> shown;

private:
    static int take(std::deque<Answer> &queue, std::string &value, bool &save)
    {
        // On an empty queue, value and save keep what the caller passed in.
        if (queue.empty())
            return kCancelled;
        // Copied before pop_front, which destroys the front element. Value and save are written
        // even when the queued result is an error, so a test can script a failure that still
        // carries text.
        Answer a = queue.front();
        queue.pop_front();
        value = a.value;
        save = a.save;
        return a.result;
    }
};

// Bags written the way the front ends fill them.
inline UserInterface::HUI::ParameterBag bagOf(std::initializer_list<std::pair<int, std::string>> texts,
                                              std::initializer_list<std::pair<int, int>> numbers = {})
{
    UserInterface::HUI::ParameterBag bag;
    // Entries are appended in the order given, and a repeated id is kept rather than replaced.
    for (const auto &[id, value] : texts)
        bag.strings.emplace_back(static_cast<UserInterface::ParameterType>(id), value);
    for (const auto &[id, value] : numbers)
        bag.numbers.push_back({id, value});
    return bag;
}

} // namespace vrt::test
