// SPDX-License-Identifier: Apache-2.0
package com.quilmare.control;

import com.quilmare.control.QuilmareControl.Command;
import com.quilmare.control.QuilmareControl.StartOutcome;
import com.quilmare.control.QuilmareControl.Status;
import com.quilmare.control.QuilmareControl.TunnelState;
import java.io.IOException;
import java.net.ProtocolException;
import java.net.SocketTimeoutException;
import java.nio.file.Path;
import java.time.Duration;
import java.util.List;
import java.util.Objects;
import java.util.Optional;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.Executor;
import java.util.function.Function;

/**
 * A client of the launcher's control socket: a socket path and two
 * time-outs. Immutable and thread-safe; each call makes a connection of its
 * own, so calls from several threads go on side by side.
 *
 * <p>Every call that talks to the launcher blocks the calling thread, within
 * its bounds: connecting within the connect time-out, and the rest of the
 * exchange (sending the word, then reading the launcher's whole answer to
 * the end of the stream) within the read time-out. A call that runs past a
 * bound closes its connection and throws {@link SocketTimeoutException}. An
 * interrupt of the calling thread closes the connection too, and the call
 * throws {@link java.nio.channels.ClosedByInterruptException}. The {@code
 * Async} forms of the waits and of {@link #status()} run the call on a
 * thread of the library's and return at once.
 *
 * <p>A command that was sent is the launcher's to carry out, whether or not
 * the wait for it ran out: the launcher takes commands one at a time and may
 * be held up (a slow service, a stopped process), and it carries out a start
 * or a stop it has taken even after the client's time-out closed the
 * connection. A {@link SocketTimeoutException} from {@link #send}, {@link
 * #startAndWait} or {@link #stopAndWait} therefore means "not known yet",
 * never "not done": tell the user that the launcher has not answered yet,
 * and show the state that a watch tells next rather than undoing the command.
 *
 * <p>A launcher that is not there (its socket missing or refusing, the
 * connection dropped) is told by a {@link LauncherGoneException}.
 */
public final class ControlClient {

    /** The default bound on connecting: the socket is local, so only a stalled launcher takes longer. */
    public static final Duration DEFAULT_CONNECT_TIMEOUT = Duration.ofSeconds(2);

    /**
     * The default bound on an exchange after connecting. The launcher answers
     * "status" within its own 5 seconds (with {@code unknown} when the
     * service cannot tell), so this leaves it room.
     */
    public static final Duration DEFAULT_READ_TIMEOUT = Duration.ofSeconds(10);

    private final Path socket;
    private final Duration connectTimeout;
    private final Duration readTimeout;

    /**
     * A client of the launcher whose control socket is {@code socket}, with the default time-outs.
     *
     * @param socket the control socket's path
     * @throws NullPointerException when {@code socket} is null
     */
    public ControlClient(Path socket) {
        this(socket, DEFAULT_CONNECT_TIMEOUT, DEFAULT_READ_TIMEOUT);
    }

    private ControlClient(Path socket, Duration connectTimeout, Duration readTimeout) {
        this.socket = Objects.requireNonNull(socket, "socket");
        this.connectTimeout = positive(connectTimeout, "connectTimeout");
        this.readTimeout = positive(readTimeout, "readTimeout");
    }

    /**
     * A client of the launcher that started this application: the socket that
     * {@code QUILMARE_SOCKET} names, with the default time-outs.
     *
     * @return a client of that socket
     * @throws IllegalStateException when {@code QUILMARE_SOCKET} is not set
     */
    public static ControlClient fromEnvironment() {
        return new ControlClient(QuilmareControl.socketPath());
    }

    /**
     * The control socket's path.
     *
     * @return the socket's path
     */
    public Path socket() {
        return socket;
    }

    /**
     * The bound on connecting.
     *
     * @return the connect time-out
     */
    public Duration connectTimeout() {
        return connectTimeout;
    }

    /**
     * The bound on an exchange after connecting.
     *
     * @return the read time-out
     */
    public Duration readTimeout() {
        return readTimeout;
    }

    /**
     * This client with another bound on connecting.
     *
     * @param timeout the bound, positive
     * @return a copy of this client with that bound
     * @throws NullPointerException when {@code timeout} is null
     * @throws IllegalArgumentException when {@code timeout} is not positive
     */
    public ControlClient withConnectTimeout(Duration timeout) {
        return new ControlClient(socket, timeout, readTimeout);
    }

    /**
     * This client with another bound on an exchange after connecting.
     *
     * @param timeout the bound, positive
     * @return a copy of this client with that bound
     * @throws NullPointerException when {@code timeout} is null
     * @throws IllegalArgumentException when {@code timeout} is not positive
     */
    public ControlClient withReadTimeout(Duration timeout) {
        return new ControlClient(socket, connectTimeout, timeout);
    }

    /**
     * Sends one command and waits until the launcher has taken it: the
     * launcher writes nothing back and closes the connection once it has
     * taken the command. The tunnel request may still be under way then; a
     * status asked after this call has returned is answered after the request
     * was carried out, and tells how a start went. {@link #startAndWait} and
     * {@link #stopAndWait} wait for the outcome.
     *
     * @param command the command
     * @throws NullPointerException when {@code command} is null
     * @throws SocketTimeoutException when connecting or the launcher's close
     *     takes longer than its time-out; a command that was sent may still
     *     be carried out
     * @throws LauncherGoneException when the launcher cannot be reached or
     *     dropped the connection
     * @throws IOException when the connection fails otherwise
     */
    public void send(Command command) throws IOException {
        Objects.requireNonNull(command, "command");
        exchange(command.word(), false, Deadline.NONE);
    }

    /**
     * Asks the launcher for the tunnel's state and waits for its answer. The
     * answer reflects every command that this application's earlier calls had
     * taken when they returned. See {@link Status} for its second line.
     *
     * <p>The answer is read tolerantly: a state word that this client does
     * not know is {@link TunnelState#UNKNOWN}, a last line without its
     * newline is still read, lines after the second are ignored, and text
     * that is not UTF-8 is read with U+FFFD in its place.
     *
     * @return the launcher's answer
     * @throws SocketTimeoutException when connecting or the answer takes
     *     longer than its time-out
     * @throws ProtocolException when the launcher answers with no line at all
     *     (a launcher that is exiting, or one that does not know "status"),
     *     or with more than 64 KiB; the message quotes an empty answer
     * @throws LauncherGoneException when the launcher cannot be reached or
     *     dropped the connection
     * @throws IOException when the connection fails otherwise
     */
    public Status status() throws IOException {
        return status(Deadline.NONE);
    }

    /**
     * {@link #status()} on a thread of the library's: returns at once.
     *
     * @return completed with the answer, on a thread of the library's, or
     *     exceptionally with what {@link #status()} throws
     */
    public CompletableFuture<Status> statusAsync() {
        return AsyncCalls.start(this::status);
    }

    /**
     * Follows the tunnel's state: sends "watch" and tells {@code listener}
     * each answer of the launcher, on a thread of the watch's own, then the
     * end of the watch. The launcher tells its status answer at once (within
     * the read time-out, or the watch fails with a {@link
     * SocketTimeoutException}), then a new answer each time that answer
     * changes, with no bound on the wait. Blocks only while it connects and
     * sends the word.
     *
     * @param listener told each answer, then the end
     * @return the watch; closing it ends the watch
     * @throws NullPointerException when {@code listener} is null
     * @throws SocketTimeoutException when connecting or sending takes longer than its time-out
     * @throws LauncherGoneException when the launcher cannot be reached
     * @throws IOException when the connection fails otherwise
     */
    public StatusWatch watch(StatusWatch.Listener listener) throws IOException {
        Objects.requireNonNull(listener, "listener");
        return StatusWatch.start(openWatch(Deadline.NONE), readTimeout, listener, null);
    }

    /**
     * Follows the tunnel's state as {@link #watch(StatusWatch.Listener)}
     * does, but calls {@code listener} through {@code executor}: one call at
     * a time, each handed to it when the one before has returned, in order.
     * With {@code SwingUtilities::invokeLater} or {@code Platform::runLater}
     * the listener runs on the user interface's thread, and may touch it.
     * The watch's own thread never waits for the listener.
     *
     * @param listener told each answer, then the end
     * @param executor runs each call of the listener
     * @return the watch; closing it ends the watch
     * @throws NullPointerException when an argument is null
     * @throws SocketTimeoutException when connecting or sending takes longer than its time-out
     * @throws LauncherGoneException when the launcher cannot be reached
     * @throws IOException when the connection fails otherwise
     */
    public StatusWatch watch(StatusWatch.Listener listener, Executor executor) throws IOException {
        Objects.requireNonNull(listener, "listener");
        Objects.requireNonNull(executor, "executor");
        return StatusWatch.start(openWatch(Deadline.NONE), readTimeout, listener, executor);
    }

    /**
     * Sends "start" and waits until the tunnel is connected or this start has
     * failed.
     *
     * <p>How this start's outcome is told apart from an earlier start's: once
     * "start" has been taken, a "status" is sent. The launcher answers it
     * after it has carried the start out, and the failure line it tells then
     * is this start's: an earlier start's failure line has gone once this
     * start had its tunnel started, and was replaced by this one's when it
     * failed, even when the two lines read the same. So
     * <ol>
     * <li>that answer with a start's failure ({@link Status#lastStartFailure()})
     *     means this start failed, also when a tunnel an earlier start brought
     *     up is still connected;
     * <li>otherwise {@code connected} means this start brought its tunnel up;
     * <li>otherwise a tunnel's failure ({@link Status#tunnelFailure()}) means
     *     this start's tunnel failed: the launcher drops such a line when it
     *     takes a start, so none is older than this start;
     * <li>otherwise (the tunnel is coming up, or the state is not known) a
     *     watch, made after that answer, follows the tunnel until it is
     *     connected or it tells a failure (a tunnel's, or a later start's).
     * </ol>
     * A tunnel that goes down without a failure (stopped by the user or
     * another application) is not this start's failure: the wait goes on, as
     * a later start may still bring it up, until {@code timeout}. A start,
     * stop or status from another client may carry its own outcome into the
     * answers in between; what this call tells is then what the launcher told.
     *
     * @param timeout how long to wait at most, positive
     * @return the tunnel connected, or this start's failure line and its kind
     * @throws SocketTimeoutException when neither came within {@code timeout};
     *     each exchange is also bounded by this client's time-outs. The start
     *     was then sent and may still be carried out
     * @throws ProtocolException when an answer has no line at all, as from a
     *     launcher that does not know "status" or "watch"
     * @throws LauncherGoneException when the launcher cannot be reached,
     *     dropped the connection or ended the watch first (it is exiting)
     * @throws IOException when the connection fails otherwise
     * @throws NullPointerException when {@code timeout} is null
     * @throws IllegalArgumentException when {@code timeout} is not positive
     */
    public StartOutcome startAndWait(Duration timeout) throws IOException {
        Objects.requireNonNull(timeout, "timeout");
        Deadline deadline = Deadline.after(timeout);
        exchange(Command.START.word(), false, deadline);
        Status after = status(deadline);
        if (after.lastStartFailure().isPresent()) {
            return new StartOutcome(after, after.lastStartFailure());
        }
        return follow(after, deadline, timeout, "connected", status -> {
            if (status.state() == TunnelState.CONNECTED) {
                return Optional.of(new StartOutcome(status, Optional.empty()));
            }
            Optional<String> failure = status.lastStartFailure().or(status::tunnelFailure);
            return failure.map(line -> new StartOutcome(status, Optional.of(line)));
        });
    }

    /**
     * Sends "stop" and waits until the tunnel is down: {@code disconnected},
     * or {@code invalid} (there is no configuration). Once "stop" has been
     * taken, a "status" is sent, which the launcher answers after it has
     * carried the stop out; unless that answer says the tunnel is down, a
     * watch made after it follows the tunnel until it is.
     *
     * @param timeout how long to wait at most, positive
     * @return the answer that told the tunnel down
     * @throws SocketTimeoutException when the tunnel was not down within
     *     {@code timeout}; each exchange is also bounded by this client's
     *     time-outs. The stop was then sent and may still be carried out
     * @throws ProtocolException when an answer has no line at all, as from a
     *     launcher that does not know "status" or "watch"
     * @throws LauncherGoneException when the launcher cannot be reached,
     *     dropped the connection or ended the watch first (it is exiting)
     * @throws IOException when the connection fails otherwise
     * @throws NullPointerException when {@code timeout} is null
     * @throws IllegalArgumentException when {@code timeout} is not positive
     */
    public Status stopAndWait(Duration timeout) throws IOException {
        Objects.requireNonNull(timeout, "timeout");
        Deadline deadline = Deadline.after(timeout);
        exchange(Command.STOP.word(), false, deadline);
        return follow(status(deadline), deadline, timeout, "down", status -> {
            TunnelState state = status.state();
            return state == TunnelState.DISCONNECTED || state == TunnelState.INVALID
                    ? Optional.of(status) : Optional.empty();
        });
    }

    /**
     * {@link #startAndWait} on a thread of the library's: returns at once.
     *
     * @param timeout how long to wait at most, positive
     * @return completed with the outcome, on a thread of the library's, or
     *     exceptionally with what {@link #startAndWait} throws
     * @throws NullPointerException when {@code timeout} is null
     * @throws IllegalArgumentException when {@code timeout} is not positive
     */
    public CompletableFuture<StartOutcome> startAndWaitAsync(Duration timeout) {
        positive(timeout, "timeout");
        return AsyncCalls.start(() -> startAndWait(timeout));
    }

    /**
     * {@link #stopAndWait} on a thread of the library's: returns at once.
     *
     * @param timeout how long to wait at most, positive
     * @return completed with the answer that told the tunnel down, on a
     *     thread of the library's, or exceptionally with what {@link
     *     #stopAndWait} throws
     * @throws NullPointerException when {@code timeout} is null
     * @throws IllegalArgumentException when {@code timeout} is not positive
     */
    public CompletableFuture<Status> stopAndWaitAsync(Duration timeout) {
        positive(timeout, "timeout");
        return AsyncCalls.start(() -> stopAndWait(timeout));
    }

    // `decision` says what an answer comes to, or nothing to wait on; `first`
    // is decided first, then the answers of a watch made after it.
    private <T> T follow(Status first, Deadline deadline, Duration timeout, String wanted,
            Function<Status, Optional<T>> decision) throws IOException {
        Optional<T> decided = decision.apply(first);
        if (decided.isPresent()) {
            return decided.get();
        }
        Status[] last = {first};
        try (ControlConnection connection = openWatch(deadline)) {
            return connection.within(deadline.left(),
                    () -> "the tunnel was not " + wanted + " within " + Watchdog.described(timeout)
                            + "; the launcher last told: " + told(last[0]),
                    () -> {
                        WatchAnswers answers = new WatchAnswers(connection);
                        for (List<Status> next = answers.next(); !next.isEmpty(); next = answers.next()) {
                            for (Status status : next) {
                                last[0] = status;
                                Optional<T> outcome = decision.apply(status);
                                if (outcome.isPresent()) {
                                    return outcome.get();
                                }
                            }
                        }
                        throw new LauncherGoneException("the launcher ended the watch before the tunnel was "
                                + wanted + "; it last told: " + told(last[0]), null);
                    });
        }
    }

    private Status status(Deadline deadline) throws IOException {
        return AnswerReader.parse(exchange("status", true, deadline));
    }

    // Sends `word` and reads to the end of the stream: the answer, when one
    // is expected, or nothing kept.
    private byte[] exchange(String word, boolean answered, Deadline deadline) throws IOException {
        try (ControlConnection connection = ControlConnection.connect(socket, deadline.bound(connectTimeout))) {
            Duration bound = deadline.bound(readTimeout);
            return connection.within(bound, () -> (answered ? "no answer to \"" : "\"") + word
                    + (answered ? "\" from the control socket " : "\" not taken by the control socket ")
                    + socket + " within " + Watchdog.described(bound), () -> {
                        connection.send(word);
                        if (answered) {
                            return connection.readToEnd(AnswerReader.ANSWER_LIMIT);
                        }
                        connection.drain();
                        return new byte[0];
                    });
        }
    }

    private ControlConnection openWatch(Deadline deadline) throws IOException {
        ControlConnection connection = ControlConnection.connect(socket, deadline.bound(connectTimeout));
        try {
            Duration bound = deadline.bound(readTimeout);
            connection.within(bound, () -> "\"watch\" not sent to the control socket " + socket + " within "
                    + Watchdog.described(bound), () -> {
                        connection.send("watch");
                        return null;
                    });
        } catch (IOException | RuntimeException e) {
            connection.close();
            throw e;
        }
        return connection;
    }

    private static String told(Status status) {
        return status.state().word() + status.reason().map(reason -> " (" + reason + ")").orElse("");
    }

    // The end of a call that waits for the tunnel, which also bounds its exchanges.
    private record Deadline(long at, boolean set) {
        static final Deadline NONE = new Deadline(0, false);

        static Deadline after(Duration timeout) {
            // Half the range of System.nanoTime() keeps the difference below meaningful.
            return new Deadline(System.nanoTime() + Math.min(Watchdog.nanos(positive(timeout, "timeout")),
                    Long.MAX_VALUE / 2), true);
        }

        // What is left before it: none at all when it has passed.
        Duration left() {
            return Duration.ofNanos(Math.max(0, at - System.nanoTime()));
        }

        // `own`, or what is left when that is less.
        Duration bound(Duration own) {
            if (!set) {
                return own;
            }
            Duration left = left();
            return left.compareTo(own) < 0 ? left : own;
        }
    }

    private static Duration positive(Duration duration, String name) {
        Objects.requireNonNull(duration, name);
        if (duration.isNegative() || duration.isZero()) {
            throw new IllegalArgumentException(name + " must be positive: " + duration);
        }
        return duration;
    }
}
