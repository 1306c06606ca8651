import java.time.Instant;
import java.util.concurrent.locks.LockSupport;

import javax.jms.Connection;
import javax.jms.DeliveryMode;
import javax.jms.MapMessage;
import javax.jms.MessageProducer;
import javax.jms.Session;

import org.apache.activemq.ActiveMQConnectionFactory;

/**
 * Plays a busy alarm server at a steady rate: PVs steady:0 ... steady:(PVS-1)
 * are raised (MAJOR) and cleared (OK) in turn, RATE messages a second, for
 * SECONDS seconds (0: until killed). Each message carries its send time in
 * the item SENT (microseconds since the epoch, as text), which the daemon
 * ignores and the latency consumers read.
 *
 *   SteadyPublisher URI TOPIC RATE SECONDS PVS
 *
 * Prints "steady start MS" before the first message and, at the end,
 * "steady sent N in MS ms, late at most MS ms".
 */
public class SteadyPublisher {
    static long nowMicros() {
        Instant now = Instant.now();
        return now.getEpochSecond() * 1_000_000L + now.getNano() / 1000;
    }

    public static void main(String[] args) throws Exception {
        if (args.length != 5) {
            System.err.println("usage: SteadyPublisher URI TOPIC RATE SECONDS PVS");
            System.exit(2);
        }
        final double rate = Double.parseDouble(args[2]);
        final long seconds = Long.parseLong(args[3]);
        final int pvs = Integer.parseInt(args[4]);
        final long total = seconds > 0 ? (long) (rate * seconds) : Long.MAX_VALUE;

        Connection connection = new ActiveMQConnectionFactory(args[0]).createConnection();
        connection.start();
        Session session = connection.createSession(false, Session.AUTO_ACKNOWLEDGE);
        MessageProducer producer = session.createProducer(session.createTopic(args[1]));
        producer.setDeliveryMode(DeliveryMode.NON_PERSISTENT);

        final long periodNanos = (long) (1e9 / rate);
        final long start = System.nanoTime();
        System.out.println("steady start " + System.currentTimeMillis());
        System.out.flush();
        long lateMost = 0;
        long n = 0;
        for (; n < total; ++n) {
            final long due = start + n * periodNanos;
            long wait;
            while ((wait = due - System.nanoTime()) > 0)
                LockSupport.parkNanos(wait);
            lateMost = Math.max(lateMost, -wait);
            final int pv = (int) (n % pvs);
            final boolean raise = (n / pvs) % 2 == 0;
            MapMessage message = session.createMapMessage();
            message.setString("TEXT", "STATE");
            message.setString("NAME", "epics://steady:" + pv);
            message.setString("SEVERITY", raise ? "MAJOR" : "OK");
            message.setString("STATUS", raise ? "HIHI_ALARM" : "NO_ALARM");
            message.setString("SENT", Long.toString(nowMicros()));
            producer.send(message);
        }
        final long elapsed = (System.nanoTime() - start) / 1_000_000;
        System.out.println("steady sent " + n + " in " + elapsed + " ms, late at most " + lateMost / 1_000_000 + " ms");
        System.out.flush();
        connection.close();
    }
}
