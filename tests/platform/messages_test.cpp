// The message seam without a user: the default sink answers a question with its
// default answer (so a question whose action cannot be undone does nothing), and the
// recording sink keeps each question with its box.
#include <gtest/gtest.h>

#include "platform/Messages.h"

namespace {

TEST(MessagesTest, WithoutASinkAQuestionTakesItsDefaultAnswer) {
    bh::MessageSink* previous = bh::SetMessageSink(nullptr);  // the stderr sink
    const bh::QuestionBox hold{"Alert!", bh::QuestionBox::Buttons::OkCancel, false, true};
    const bh::QuestionBox proceed{"Question", bh::QuestionBox::Buttons::YesNo, true, false};
    EXPECT_FALSE(bh::Confirm("Erase everything?", hold));
    EXPECT_TRUE(bh::Confirm("Go on?", proceed));
    bh::SetMessageSink(previous);
}

TEST(MessagesTest, TheRecordingSinkKeepsEachQuestionWithItsBox) {
    bh::RecordingSink sink;
    bh::ScopedMessageSink scoped(sink);
    sink.answer = false;
    const bh::QuestionBox box{"Alert!", bh::QuestionBox::Buttons::OkCancel, false, true};
    EXPECT_FALSE(bh::Confirm("Protect?", box));
    sink.answer = true;
    EXPECT_TRUE(bh::Confirm("Again?", bh::QuestionBox{}));
    EXPECT_EQ(sink.Questions(), (std::vector<std::string>{"Protect?", "Again?"}));
    const auto asked = sink.Questioned();
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].box.caption, "Alert!");
    EXPECT_EQ(asked[0].box.buttons, bh::QuestionBox::Buttons::OkCancel);
    EXPECT_FALSE(asked[0].box.defaultProceeds);
    EXPECT_TRUE(asked[0].box.warning);
    EXPECT_EQ(asked[1].box.buttons, bh::QuestionBox::Buttons::YesNo);
    EXPECT_EQ(sink.Count(), 0u);  // questions are no messages
}

}  // namespace
