import java.time.Instant;
import java.util.Arrays;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;

import javax.jms.Connection;
import javax.jms.MapMessage;
import javax.jms.MessageConsumer;
import javax.jms.Session;

import org.apache.activemq.ActiveMQConnectionFactory;

/**
 * The Java side of the latency benchmark: takes COUNT map messages of
 * SteadyPublisher, reads the items as the daemon does, and notes for each how
 * long it took from the SENT time to the listener. The first SKIP messages
 * (warm-up) are left out of the figures.
 *
 *   LatencyConsumer URI TOPIC COUNT SKIP TIMEOUT_SECONDS
 *
 * Prints "java latency n N p50 US p99 US p999 US max US" (microseconds).
 * With LATENCY_DUMP=FILE it also writes "SENT LATENCY" for every message to
 * FILE, to be paired with the daemon's.
 */
public class LatencyConsumer {
    static long nowMicros() {
        Instant now = Instant.now();
        return now.getEpochSecond() * 1_000_000L + now.getNano() / 1000;
    }

    public static void main(String[] args) throws Exception {
        final int count = Integer.parseInt(args[2]);
        final int skip = Integer.parseInt(args[3]);
        final long[] latencies = new long[count];
        final long[] sentTimes = new long[count];
        final CountDownLatch done = new CountDownLatch(count);
        final int[] received = {0};
        Connection connection = new ActiveMQConnectionFactory(args[0]).createConnection();
        Session session = connection.createSession(false, Session.AUTO_ACKNOWLEDGE);
        MessageConsumer consumer = session.createConsumer(session.createTopic(args[1]));
        consumer.setMessageListener(message -> {
            try {
                MapMessage map = (MapMessage) message;
                if (map.itemExists("TEXT") && map.getString("TEXT").equals("STATE")) {
                    map.getString("NAME");
                    map.getString("SEVERITY");
                    map.getString("STATUS");
                }
                final long sent = Long.parseLong(map.getString("SENT"));
                final long latency = nowMicros() - sent;
                if (received[0] < count) {
                    sentTimes[received[0]] = sent;
                    latencies[received[0]++] = latency;
                }
                done.countDown();
            } catch (Exception e) {
                e.printStackTrace();
            }
        });
        connection.start();
        System.out.println("ready");
        System.out.flush();
        boolean all = done.await(Long.parseLong(args[4]), TimeUnit.SECONDS);
        connection.close();
        final int n = received[0];
        final String dump = System.getenv("LATENCY_DUMP");
        if (dump != null) {
            try (java.io.PrintWriter out = new java.io.PrintWriter(new java.io.FileWriter(dump))) {
                for (int i = 0; i < n; ++i)
                    out.println(sentTimes[i] + " " + latencies[i]);
            }
        }
        long[] kept = Arrays.copyOfRange(latencies, Math.min(skip, n), n);
        Arrays.sort(kept);
        System.out.println("java latency n " + kept.length + " p50 " + percentile(kept, 0.50) + " p99 "
                           + percentile(kept, 0.99) + " p999 " + percentile(kept, 0.999) + " max "
                           + (kept.length > 0 ? kept[kept.length - 1] : -1) + (all ? "" : " INCOMPLETE"));
        System.out.flush();
    }

    static long percentile(long[] sorted, double p) {
        if (sorted.length == 0)
            return -1;
        int index = (int) Math.ceil(p * sorted.length) - 1;
        return sorted[Math.max(0, Math.min(index, sorted.length - 1))];
    }
}
