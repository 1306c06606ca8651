import javax.jms.BytesMessage;
import javax.jms.Connection;
import javax.jms.DeliveryMode;
import javax.jms.MapMessage;
import javax.jms.MessageProducer;
import javax.jms.Session;
import javax.jms.TextMessage;

import org.apache.activemq.ActiveMQConnectionFactory;

/**
 * Plays the alarm server in tests: publishes the messages named on the command
 * line to a topic and exits.
 *
 *   AlarmPublisher URI USER PASSWORD TOPIC MESSAGE...
 *
 * MESSAGE is one of
 *   map:KEY=VALUE|KEY=VALUE...   a map message with string items (#KEY: bytes)
 *   text:TEXT                    a text message
 *   bytes:TEXT                   a bytes message with the text's UTF-8 bytes
 *   plain                        a message without body
 *   typed                        a map message with one item of every type
 *   flood:N                      N alarm-state map messages for PVs flood:0 ...
 *   flood:N:P                    N messages over the P PVs flood:0 ... flood:P-1,
 *                                raised (MAJOR) and cleared (OK) by turns
 *   sleep:MS                     a pause
 *   persistent                   the following messages are sent persistent
 * An empty USER connects without credentials. Add jms.useCompression=true to
 * the URI to compress the bodies.
 */
public class AlarmPublisher {
    public static void main(String[] args) throws Exception {
        if (args.length < 4) {
            System.err.println("usage: AlarmPublisher URI USER PASSWORD TOPIC MESSAGE...");
            System.exit(2);
        }
        ActiveMQConnectionFactory factory = new ActiveMQConnectionFactory(args[0]);
        Connection connection = args[1].isEmpty() ? factory.createConnection()
                                                  : factory.createConnection(args[1], args[2]);
        connection.start();
        Session session = connection.createSession(false, Session.AUTO_ACKNOWLEDGE);
        MessageProducer producer = session.createProducer(session.createTopic(args[3]));
        producer.setDeliveryMode(DeliveryMode.NON_PERSISTENT);

        long sent = 0;
        for (int i = 4; i < args.length; ++i) {
            String argument = args[i];
            if (argument.startsWith("map:")) {
                MapMessage message = session.createMapMessage();
                for (String pair : argument.substring(4).split("\\|")) {
                    if (pair.isEmpty())
                        continue;
                    int equals = pair.indexOf('=');
                    String key = pair.substring(0, equals);
                    String value = pair.substring(equals + 1);
                    if (key.startsWith("#"))
                        message.setBytes(key.substring(1), value.getBytes("UTF-8"));
                    else
                        message.setString(key, value);
                }
                producer.send(message);
                ++sent;
            } else if (argument.startsWith("text:")) {
                TextMessage message = session.createTextMessage(argument.substring(5));
                producer.send(message);
                ++sent;
            } else if (argument.startsWith("bytes:")) {
                BytesMessage message = session.createBytesMessage();
                message.writeBytes(argument.substring(6).getBytes("UTF-8"));
                producer.send(message);
                ++sent;
            } else if (argument.equals("persistent")) {
                producer.setDeliveryMode(DeliveryMode.PERSISTENT);
            } else if (argument.equals("plain")) {
                producer.send(session.createMessage());
                ++sent;
            } else if (argument.equals("typed")) {
                MapMessage message = session.createMapMessage();
                message.setBoolean("boolean", true);
                message.setByte("byte", (byte) -2);
                message.setChar("char", 'Z');
                message.setShort("short", (short) -300);
                message.setInt("int", 123456789);
                message.setLong("long", -5L);
                message.setFloat("float", 1.5f);
                message.setDouble("double", -2.25);
                message.setString("string", "h\u00e9\u0000\u20ac\ud83d\ude00");
                message.setBytes("bytes", new byte[] {1, 2, 3});
                message.setString("long string", "x".repeat(9000));
                message.setObject("null", null);
                message.setStringProperty("origin", "typed");
                message.setIntProperty("answer", 42);
                producer.send(message);
                ++sent;
            } else if (argument.startsWith("flood:")) {
                String[] shape = argument.substring(6).split(":");
                int count = Integer.parseInt(shape[0]);
                int pvs = shape.length > 1 ? Integer.parseInt(shape[1]) : count;
                long start = System.currentTimeMillis();
                System.out.println("flood start " + start);
                System.out.flush();
                for (int n = 0; n < count; ++n) {
                    MapMessage message = session.createMapMessage();
                    message.setString("TEXT", "STATE");
                    message.setString("NAME", "epics://flood:" + (n % pvs));
                    message.setString("SEVERITY", (n / pvs) % 2 == 0 ? "MAJOR" : "OK");
                    message.setString("STATUS", "HIHI_ALARM");
                    producer.send(message);
                }
                sent += count;
                long end = System.currentTimeMillis();
                System.out.println("flood sent " + count + " in " + (end - start) + " ms, end " + end);
            } else if (argument.startsWith("sleep:")) {
                Thread.sleep(Long.parseLong(argument.substring(6)));
            } else {
                System.err.println("unknown message: " + argument);
                System.exit(2);
            }
        }
        connection.close();
        System.out.println("published " + sent);
        System.out.flush();
    }
}
