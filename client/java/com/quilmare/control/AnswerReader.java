// SPDX-License-Identifier: Apache-2.0
package com.quilmare.control;

import com.quilmare.control.QuilmareControl.Status;
import com.quilmare.control.QuilmareControl.TunnelState;
import java.io.ByteArrayOutputStream;
import java.net.ProtocolException;
import java.nio.ByteBuffer;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;
import java.util.Optional;

/**
 * Reads the launcher's answers from its stream, as the bytes come.
 *
 * <p>An answer is its lines up to an empty line or the end of the stream; a
 * last line without its newline is still a line. The first line is the state
 * word, the second the reason; further lines are ignored, left to later
 * launchers to give a meaning. Empty lines where no answer has begun are
 * passed over. Text that is not UTF-8 is read with U+FFFD in its place.
 *
 * <p>An empty line after the one that ends an answer is how the launcher
 * tells a watch that it has no room for it; {@link #spareEmptyLine()} says
 * whether one came after the last answer.
 */
final class AnswerReader {

    /** The longest answer taken: two short lines; a longer one is not the launcher's. */
    static final int ANSWER_LIMIT = 64 * 1024;

    private final ByteArrayOutputStream line = new ByteArrayOutputStream();
    private final List<String> lines = new ArrayList<>(2);
    private int answerBytes;
    private boolean answered;
    private boolean spareEmptyLine;

    /**
     * The first answer of {@code bytes}, a whole stream, as "status" has it.
     *
     * @throws ProtocolException when it holds no line at all, or its answer is
     *     longer than {@link #ANSWER_LIMIT}; the message quotes it
     */
    static Status parse(byte[] bytes) throws ProtocolException {
        AnswerReader reader = new AnswerReader();
        List<Status> answers = reader.take(ByteBuffer.wrap(bytes));
        Optional<Status> last = reader.end();
        if (!answers.isEmpty()) {
            return answers.get(0);
        }
        return last.orElseThrow(() -> new ProtocolException("no answer from the launcher: "
                + quoted(new String(bytes, StandardCharsets.UTF_8))));
    }

    /**
     * Takes the next bytes of the stream.
     *
     * @return the answers that they end, in order
     * @throws ProtocolException when an answer grows longer than {@link #ANSWER_LIMIT}
     */
    List<Status> take(ByteBuffer bytes) throws ProtocolException {
        List<Status> answers = new ArrayList<>(1);
        while (bytes.hasRemaining()) {
            byte b = bytes.get();
            if (b != '\n') {
                spareEmptyLine = false;
                if (++answerBytes > ANSWER_LIMIT) {
                    throw new ProtocolException("an answer from the launcher is longer than "
                            + ANSWER_LIMIT + " bytes");
                }
                line.write(b);
            } else if (line.size() > 0) {
                endLine();
            } else if (!lines.isEmpty()) {
                answers.add(endAnswer());
            } else if (answered) {
                spareEmptyLine = true;
            }
        }
        return answers;
    }

    /** At the end of the stream: the answer that it ended, if one had begun. */
    Optional<Status> end() {
        if (line.size() > 0) {
            endLine();
        }
        return lines.isEmpty() ? Optional.empty() : Optional.of(endAnswer());
    }

    private void endLine() {
        // The newline never occurs inside a UTF-8 sequence, so a line is whole text.
        lines.add(line.toString(StandardCharsets.UTF_8));
        line.reset();
    }

    private Status endAnswer() {
        Status status = new Status(TunnelState.ofWord(lines.get(0)),
                lines.size() > 1 ? Optional.of(lines.get(1)) : Optional.empty());
        lines.clear();
        answerBytes = 0;
        answered = true;
        return status;
    }

    /** Whether an empty line came after the last answer's own, with nothing since. */
    boolean spareEmptyLine() {
        return spareEmptyLine;
    }

    static String quoted(String text) {
        return "\"" + text.replace("\\", "\\\\").replace("\n", "\\n") + "\"";
    }
}
