import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicLong;

import javax.jms.Connection;
import javax.jms.MapMessage;
import javax.jms.MessageConsumer;
import javax.jms.Session;

import org.apache.activemq.ActiveMQConnectionFactory;

/**
 * The Java side of the alarm flood benchmark: counts COUNT map messages on a
 * topic and prints when the first and the last arrived (ms since the epoch).
 *
 *   FloodConsumer URI TOPIC COUNT TIMEOUT_SECONDS
 */
public class FloodConsumer {
    public static void main(String[] args) throws Exception {
        final int count = Integer.parseInt(args[2]);
        final CountDownLatch done = new CountDownLatch(count);
        final AtomicLong first = new AtomicLong();
        final AtomicLong last = new AtomicLong();
        Connection connection = new ActiveMQConnectionFactory(args[0]).createConnection();
        Session session = connection.createSession(false, Session.AUTO_ACKNOWLEDGE);
        MessageConsumer consumer = session.createConsumer(session.createTopic(args[1]));
        consumer.setMessageListener(message -> {
            try {
                // Read the items as the daemon does, so both do the same work.
                MapMessage map = (MapMessage) message;
                if (map.itemExists("TEXT") && map.getString("TEXT").equals("STATE")) {
                    map.getString("NAME");
                    map.getString("SEVERITY");
                    map.getString("STATUS");
                }
            } catch (Exception e) {
                e.printStackTrace();
            }
            long now = System.currentTimeMillis();
            first.compareAndSet(0, now);
            last.set(now);
            done.countDown();
        });
        connection.start();
        System.out.println("ready");
        System.out.flush();
        boolean all = done.await(Long.parseLong(args[3]), TimeUnit.SECONDS);
        long cpu = ((com.sun.management.OperatingSystemMXBean) java.lang.management.ManagementFactory
                        .getOperatingSystemMXBean()).getProcessCpuTime() / 1000000;
        System.out.println("java received " + (count - done.getCount()) + " first " + first.get() + " last "
                           + last.get() + " cpu " + cpu + (all ? "" : " INCOMPLETE"));
        System.out.flush();
        connection.close();
    }
}
