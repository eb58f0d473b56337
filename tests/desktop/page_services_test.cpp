// The page services under window main's grant: what is accepted, what is
// refused and with which text, and that every call is answered exactly once.

#include "shell/page_services.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/page_grant.h"

namespace zv {
namespace {

// Dialogs the test answers itself.
class ScriptedDialogs final : public NativeDialogs {
  public:
    // Keeps the callback instead of running it, so the test decides when the user closes the
    // dialog. A later message replaces the one kept here.
    void message(const std::string& text, std::function<void()> closed) override {
        shown.push_back("message:" + text);
        close = std::move(closed);
    }
    void confirm(const std::string& text, std::function<void(bool)> answered) override {
        shown.push_back("confirm:" + text);
        answer = std::move(answered);
    }
    // The callback takes a path, or nullopt when the user cancels.
    void choose_folder(const std::string& start,
                       std::function<void(std::optional<std::string>)> chosen) override {
        shown.push_back("choose_folder:" + start);
        choose = std::move(chosen);
    }
    // One entry for each dialog opened, in order and with its kind in front. An empty list proves
    // that a refused call never reached the user.
    std::vector<std::string> shown;
    std::function<void()> close;
    std::function<void(bool)> answer;
    std::function<void(std::optional<std::string>)> choose;
};

// Keeps all answers rather than the latest, so a call answered twice shows up as a size of 2. The
// responder holds a pointer to this object, which must therefore outlive the callbacks made from
// it.
struct Answers {
    std::vector<CommandAnswer> received;
    Responder responder() {
        return [this](CommandAnswer a) { received.push_back(std::move(a)); };
    }
};

TEST(PageServices, WindowMainGrantAcceptsEventsAndDialogsOnly) {
    struct Case {
        std::string_view operation;
        nlohmann::json args;
        std::optional<std::string> refusal;  // nullopt: accepted
    };
    const Case cases[] = {
        {"event.listen", {{"event", "sync-completed"}}, std::nullopt},
        {"event.unlisten", {{"event", "sync-completed"}}, std::nullopt},
        {"dialog.message", {{"message", "hi"}}, std::nullopt},
        {"dialog.confirm", {{"message", "sure?"}}, std::nullopt},
        {"dialog.choose_folder", {{"start", "/home"}}, std::nullopt},
        {"notification.is_permission_granted", nlohmann::json::object(),
         "Not allowed: notification.is_permission_granted is not granted to window main"},
        {"notification.request_permission", nlohmann::json::object(),
         "Not allowed: notification.request_permission is not granted to window main"},
        {"notification.notify",
         {{"title", "t"}},
         "Not allowed: notification.notify is not granted to window main"},
        {"shell.open",
         {{"path", "https://example.com"}},
         "Not allowed: shell.open is not granted to window main"},
        {"window.close", nlohmann::json::object(),
         "Not allowed: window.close is not granted to window main"},
    };
    // New dialogs and services for each case, so no callback left from an earlier operation can be
    // run by mistake.
    for (const Case& c : cases) {
        ScriptedDialogs dialogs;
        PageServices services(main_window_grant(), dialogs);
        Answers answers;
        services.call(c.operation, c.args, answers.responder());
        // An empty std::function tests false, so just the dialog that the call opened is finished
        // here. Event operations and refused calls leave all three unset and must have answered by
        // themselves.
        if (dialogs.close) {
            dialogs.close();
        }
        if (dialogs.answer) {
            dialogs.answer(true);
        }
        if (dialogs.choose) {
            dialogs.choose(std::nullopt);
        }
        // Checked after the dialogs have finished, so it catches both a call that is never
        // answered and one that is answered again on closing.
        ASSERT_EQ(answers.received.size(), 1u) << c.operation;
        if (c.refusal) {
            ASSERT_FALSE(answers.received[0]) << c.operation;
            EXPECT_EQ(answers.received[0].error(), *c.refusal);
            EXPECT_TRUE(dialogs.shown.empty());
        } else {
            // GoogleTest evaluates the streamed text only when the check fails, so error() is not
            // read from a successful answer.
            EXPECT_TRUE(answers.received[0]) << c.operation << ": " << answers.received[0].error();
        }
    }
}

TEST(PageServices, DialogsAnswerWhenTheUserHasAnswered) {
    ScriptedDialogs dialogs;
    PageServices services(main_window_grant(), dialogs);
    Answers message;
    services.call("dialog.message", {{"message", "Saved"}}, message.responder());
    // Nothing may arrive while the dialog is open: an early answer would let the page go on before
    // the user has seen the text.
    EXPECT_TRUE(message.received.empty());
    dialogs.close();
    ASSERT_EQ(message.received.size(), 1u);
    // A message has no result to give, so success is a JSON null.
    EXPECT_EQ(*message.received[0], nullptr);

    // Both answers go through the same services object, which shows that one finished dialog does
    // not block the next. Pressing "no" is still a successful answer, with the value false, and
    // not an error.
    for (const bool ok : {true, false}) {
        Answers confirm;
        services.call("dialog.confirm", {{"message", "Disconnect?"}}, confirm.responder());
        EXPECT_TRUE(confirm.received.empty());
        dialogs.answer(ok);
        ASSERT_EQ(confirm.received.size(), 1u);
        EXPECT_EQ(*confirm.received[0], ok);
    }
    EXPECT_EQ(dialogs.shown, (std::vector<std::string>{"message:Saved", "confirm:Disconnect?",
                                                       "confirm:Disconnect?"}));
}

TEST(PageServices, FolderChooserAnswersThePathOrNullAndOnlyWhereGranted) {
    ScriptedDialogs dialogs;
    PageServices services(main_window_grant(), dialogs);
    // Cancelling is a successful answer too: nullopt from the dialog reaches the page as a JSON
    // null, so the page can tell it from a refusal.
    const std::pair<std::optional<std::string>, nlohmann::ordered_json> cases[] = {
        {"/home/u/Backups", "/home/u/Backups"}, {std::nullopt, nullptr},  // cancelled
    };
    for (const auto& [choice, expected] : cases) {
        Answers answers;
        services.call("dialog.choose_folder", {{"start", "/home/u"}}, answers.responder());
        EXPECT_TRUE(answers.received.empty());
        dialogs.choose(choice);
        ASSERT_EQ(answers.received.size(), 1u);
        ASSERT_TRUE(answers.received[0]);
        EXPECT_EQ(*answers.received[0], expected);
    }

    // Another window's page, granted only events, gets no chooser.
    static constexpr std::array<std::string_view, 1> events_only{"event.listen"};
    // The label is the window name that the refusal text ends with, here "about" instead of
    // "main".
    const PageGrant other{.window_label = "about", .allowed = events_only};
    ScriptedDialogs other_dialogs;
    PageServices other_services(other, other_dialogs);
    Answers refused;
    // `start` is a string, as the operation requires, so the grant is the only ground for refusal.
    other_services.call("dialog.choose_folder", {{"start", ""}}, refused.responder());
    ASSERT_EQ(refused.received.size(), 1u);
    ASSERT_FALSE(refused.received[0]);
    EXPECT_EQ(refused.received[0].error(),
              "Not allowed: dialog.choose_folder is not granted to window about");
    EXPECT_TRUE(other_dialogs.shown.empty());
}

TEST(PageServices, RefusesArgumentsThatAreNotText) {
    ScriptedDialogs dialogs;
    PageServices services(main_window_grant(), dialogs);
    // Window main is granted all four operations, so the refusals come from the arguments alone.
    // They cover a number, an array in place of an object, a missing key and a null.
    const std::pair<std::string_view, nlohmann::json> cases[] = {
        {"dialog.message", {{"message", 5}}},
        {"dialog.confirm", nlohmann::json::array()},
        {"event.listen", nlohmann::json::object()},
        {"dialog.choose_folder", {{"start", nullptr}}},
    };
    for (const auto& [operation, args] : cases) {
        Answers answers;
        services.call(operation, args, answers.responder());
        ASSERT_EQ(answers.received.size(), 1u);
        ASSERT_FALSE(answers.received[0]);
        // Works out which key the error must name. An empty array for dialog.confirm, for
        // instance, must give "invalid args `message` for `dialog.confirm`: expected a string".
        const std::string key = operation.starts_with("event")        ? "event"
                                : operation == "dialog.choose_folder" ? "start"
                                                                      : "message";
        EXPECT_EQ(answers.received[0].error(), "invalid args `" + key + "` for `" +
                                                   std::string(operation) + "`: expected a string");
    }
    // The arguments have to be checked before a dialog opens, or the user would be asked something
    // whose answer is already refused.
    EXPECT_TRUE(dialogs.shown.empty());
}

}  // namespace
}  // namespace zv
