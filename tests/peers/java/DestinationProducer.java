import javax.jms.Connection;
import javax.jms.DeliveryMode;
import javax.jms.Destination;
import javax.jms.MapMessage;
import javax.jms.MessageProducer;
import javax.jms.Session;
import javax.jms.TextMessage;

import org.apache.activemq.ActiveMQConnectionFactory;

/**
 * Sends messages to a queue or a topic and exits, for tests of what the C++
 * client consumes.
 *
 *   DestinationProducer URI queue:NAME|topic:NAME MESSAGE...
 *
 * MESSAGE is one of
 *   map:KEY=VALUE|KEY=VALUE...   a map message with string items
 *   text:TEXT                    a text message
 *   property:NAME=VALUE          a string property on the messages after it
 *   persistent, non-persistent   the delivery mode of the messages after it
 *   ttl:MS                       their time to live (0: none)
 * Prints "sent N" at the end.
 */
public class DestinationProducer {
    public static void main(String[] args) throws Exception {
        Connection connection = new ActiveMQConnectionFactory(args[0]).createConnection();
        connection.start();
        Session session = connection.createSession(false, Session.AUTO_ACKNOWLEDGE);
        String target = args[1];
        Destination destination = target.startsWith("queue:") ? session.createQueue(target.substring(6))
                                                               : session.createTopic(target.substring(6));
        MessageProducer producer = session.createProducer(destination);
        producer.setDeliveryMode(DeliveryMode.NON_PERSISTENT);
        java.util.Map<String, String> properties = new java.util.TreeMap<>();
        int sent = 0;
        for (int i = 2; i < args.length; ++i) {
            String argument = args[i];
            javax.jms.Message message = null;
            if (argument.startsWith("map:")) {
                MapMessage map = session.createMapMessage();
                for (String pair : argument.substring(4).split("\\|")) {
                    if (pair.isEmpty())
                        continue;
                    int equals = pair.indexOf('=');
                    map.setString(pair.substring(0, equals), pair.substring(equals + 1));
                }
                message = map;
            } else if (argument.startsWith("text:")) {
                message = session.createTextMessage(argument.substring(5));
            } else if (argument.startsWith("property:")) {
                int equals = argument.indexOf('=');
                properties.put(argument.substring(9, equals), argument.substring(equals + 1));
            } else if (argument.equals("persistent")) {
                producer.setDeliveryMode(DeliveryMode.PERSISTENT);
            } else if (argument.equals("non-persistent")) {
                producer.setDeliveryMode(DeliveryMode.NON_PERSISTENT);
            } else if (argument.startsWith("ttl:")) {
                producer.setTimeToLive(Long.parseLong(argument.substring(4)));
            } else {
                System.err.println("unknown message: " + argument);
                System.exit(2);
            }
            if (message != null) {
                for (java.util.Map.Entry<String, String> property : properties.entrySet())
                    message.setStringProperty(property.getKey(), property.getValue());
                producer.send(message);
                ++sent;
            }
        }
        connection.close();
        System.out.println("sent " + sent);
        System.out.flush();
    }
}
