/*
 * Runs validateYouTubeURL over a table of links and compares its verdict with the expected one,
 * printing the link on a mismatch.
 */
#include "records/youtube_link.h"

#include <gtest/gtest.h>

TEST(YouTubeLink, AcceptsOneVideoOnly) {
    // Accepted is https on youtube.com, its www and m hosts, or youtu.be, with exactly one video
    // id. Scheme and host may be in any case, while the path and the key v must be lower case. A
    // port is refused even when it is the default 443, and so is any user or password part. A list
    // parameter in whatever case refuses the link, because it would name more than one video;
    // other parameters such as t or feature do no harm. White space is tolerated around the link
    // but not inside it.
    const struct {
        const char* link;
        bool accepted;
    } cases[] = {
        {"https://www.youtube.com/watch?v=abc123", true},
        {"  https://youtube.com/watch?v=abc123\n", true},
        {"HTTPS://M.YOUTUBE.COM/watch?v=abc123", true},
        {"https://youtu.be/abc123", true},
        {"https://youtu.be/abc123?t=42", true},
        {"https://www.youtube.com/shorts/abc123", true},
        {"https://www.youtube.com/embed/abc123", true},
        {"http://www.youtube.com/watch?v=abc123", false},
        {"https://www.youtube.com:443/watch?v=abc123", false},
        {"https://user:pw@www.youtube.com/watch?v=abc123", false},
        {"https://www.youtube.com/watch?v=", false},
        {"https://www.youtube.com/watch?feature=x", false},
        {"https://www.youtube.com/watch?v=abc&LIST=PL1", false},
        {"https://www.youtube.com/watch/?v=abc123", false},
        {"https://www.youtube.com/shorts/abc/def", false},
        {"https://www.youtube.com/Shorts/abc", false},
        {"https://youtu.be/", false},
        {"https://youtu.be/a/b", false},
        {"https://youtu.be/abc?list=PL1", false},
        {"https://www.youtube.com/@channel", false},
        {"https://www.youtube.com.evil.example/watch?v=abc", false},
        {"https://vimeo.com/123", false},
        {"https://user@www.youtube.com/watch?v=abc123", false},
        {"https://:pw@www.youtube.com/watch?v=abc123", false},
        {"https://www.youtube.com/watch?v=&v=abc123", false},
        {"https://www.youtube.com/watch?feature=share&v=abc123", true},
        {"https://www.youtube.com/watch?V=abc123", false},
        {"https://www.youtube.com/Watch?v=abc123", false},
        {"https://www.youtube.com/embed/abc?LiSt=PL1", false},
        {"https://youtu.be/abc?List=PL1", false},
        {"https://www.youtube.com/shorts/abc123/", true},
        {"https://youtu.be//abc123", true},
        {"https://YOUTU.BE/abc123", true},
        {"https://www.youtube.com/embed", false},
        {"https://www.youtube.com/", false},
        {"https:///watch?v=abc123", false},
        {"www.youtube.com/watch?v=abc123", false},
        {"ftp://www.youtube.com/watch?v=abc123", false},
        {"https://www.youtube.com/watch?v=abc 123", false},
        {"https://m.youtube.com/shorts/abc123", true},
        {"https://youtube.com/embed/abc123", true},
        {"https://music.youtube.com/watch?v=abc123", false},
        {"not a link", false},
        {"", false},
    };
    // EXPECT lets the loop go on after a mismatch, so one run shows every link that is judged
    // wrongly.
    for (const auto& c : cases) EXPECT_EQ(validateYouTubeURL(QString::fromUtf8(c.link)), c.accepted) << c.link;
}
