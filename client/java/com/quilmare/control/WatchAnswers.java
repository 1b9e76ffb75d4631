// SPDX-License-Identifier: Apache-2.0
package com.quilmare.control;

import com.quilmare.control.QuilmareControl.Status;
import java.io.IOException;
import java.net.ProtocolException;
import java.nio.ByteBuffer;
import java.util.List;

/** The answers of a "watch" as they come on its connection. */
final class WatchAnswers {

    private final ControlConnection connection;
    private final AnswerReader reader = new AnswerReader();
    private final ByteBuffer buffer = ByteBuffer.allocate(4096);
    private boolean told;
    private boolean ended;

    /** The answers of {@code connection}, on which "watch" has been sent. */
    WatchAnswers(ControlConnection connection) {
        this.connection = connection;
    }

    /**
     * Waits for the next answers: one or more, in order, or none when the
     * stream has ended after the last.
     *
     * @throws ProtocolException when the stream ended with no answer at all,
     *     as from a launcher that does not know "watch", or an answer is too long
     */
    List<Status> next() throws IOException {
        while (!ended) {
            buffer.clear();
            if (connection.read(buffer) < 0) {
                ended = true;
                List<Status> last = reader.end().stream().toList();
                if (!told && last.isEmpty()) {
                    throw new ProtocolException("the launcher ended the watch with no answer: it does not know \"watch\"");
                }
                return last;
            }
            buffer.flip();
            List<Status> answers = reader.take(buffer);
            if (!answers.isEmpty()) {
                told = true;
                return answers;
            }
        }
        return List.of();
    }

    /**
     * Once the stream has ended: whether the launcher ended it because it
     * follows as many watches as it can already, which it tells by an empty
     * line after its answer's own.
     */
    boolean refused() {
        return ended && reader.spareEmptyLine();
    }
}
